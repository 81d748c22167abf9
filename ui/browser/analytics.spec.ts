// The analytics page in Chromium against the local backend: totals, the
// plays-per-day chart and its tooltip, the track bars and the share links
// from seeded play events; the sentence instead of the chart without plays;
// the error view when the site fails.
import { describe, expect, it } from "vitest";
import { createUser, sessionOf, sql, useBrowser } from "./harness";

const b = useBrowser();
const DAY = 86_400_000;

async function seed() {
  const alice = await createUser({ email: "alice@example.com", username: "alice" });
  const bob = await createUser({ email: "bob@example.com", username: "bob" });
  const carol = await createUser({ email: "carol@example.com", username: "carol" });
  const [hit, quiet] = (
    await sql<{ id: string }>(
      `insert into public.tracks (user_id, title, file_size, storage_path, created_at)
       values ($1::uuid, 'Hit', 1, $1::text || '/h.mp3', now()), ($1::uuid, 'Quiet', 1, $1::text || '/q.mp3', now() - interval '1 day') returning id`,
      [alice.id],
    )
  ).map((r) => r.id);
  return { alice, bob, carol, hit, quiet };
}

async function plays(userId: string, trackId: string, n: number, daysAgo: number) {
  for (let i = 0; i < n; i++) {
    await sql(`insert into public.user_play_events (user_id, track_id, created_at) values ($1, $2, $3)`, [userId, trackId, new Date(Date.now() - daysAgo * DAY)]);
  }
}

const total = async (label: string) => (await b.page.getByRole("main").getByText(label, { exact: true }).first().locator("xpath=..").innerText()).split("\n").filter((l) => l.trim() !== "")[1];
// A row's texts, without the placeholder cover's note.
const clean = (texts: string[]) => texts.map((t) => t.replace("♪", "").split("\n").filter((l) => l.trim() !== "").join("\n"));

describe("the analytics page", () => {
  it("shows the period's totals, the chart, the tracks with their bars and the share links", async () => {
    const { alice, bob, carol, hit, quiet } = await seed();
    await plays(bob.id, hit, 3, 2);
    await plays(carol.id, hit, 1, 5);
    await plays(bob.id, quiet, 1, 5);
    await sql(
      `insert into public.track_share_links (track_id, owner_user_id, token, label, allow_download, is_private, allow_feedback, play_count, view_count)
       values ($1, $2, 'abcdefghijklmnopqrstuvwxyz012345', null, false, false, false, 4, 12)`,
      [hit, alice.id],
    );
    const page = await b.open("/analytics/", await sessionOf(alice.id));
    await page.getByRole("heading", { name: "Analytics" }).waitFor();
    await page.getByText("Last 30 days").waitFor();
    expect([await total("Total plays"), await total("Unique listeners"), await total("Feedback received"), await total("Tracks")]).toEqual(["5", "2", "0", "2"]);

    const chart = page.getByTestId("plays-chart");
    await chart.locator(".recharts-area-area").waitFor();
    // Whole numbers only on the y axis.
    const ticks = (axis: string) =>
      chart.locator(`.recharts-${axis}-tick-labels .recharts-cartesian-axis-tick-value`).evaluateAll((els) => els.map((e) => e.textContent ?? ""));
    const yTicks = await ticks("yAxis");
    expect(yTicks.length).toBeGreaterThan(1);
    expect(yTicks.every((t) => /^\d+$/.test(t))).toBe(true);
    // The first and the last day are always labelled.
    const xTicks = await ticks("xAxis");
    const label = (daysAgo: number) => new Date(Date.now() - daysAgo * DAY).toLocaleDateString("en-US", { month: "short", day: "numeric", timeZone: "UTC" });
    expect(xTicks[0]).toBe(label(29));
    expect(xTicks.at(-1)).toBe(label(0));
    // The tooltip of the day of three plays.
    const box = (await chart.locator(".recharts-surface").boundingBox())!;
    let tip = "";
    for (let x = box.x + box.width - 2; x > box.x && !tip.includes("3 plays"); x -= 4) {
      await page.mouse.move(x, box.y + box.height / 2);
      tip = await page.evaluate(() => (document.querySelector("[data-testid=chart-tooltip]") as HTMLElement | null)?.innerText ?? "");
    }
    expect(tip.split("\n").filter((l) => l !== "")).toEqual([label(2), "3 plays"]);

    const rows = page.getByTestId("track-row");
    expect(clean(await rows.allInnerTexts())).toEqual(["Hit\n4\n2 listeners", "Quiet\n1\n1 listener"]);
    const widths = await page.getByTestId("track-bar").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.width));
    expect(widths).toEqual(["100%", "25%"]);

    expect(clean([await page.getByTestId("share-row").innerText()])).toEqual(["Untitled link\nabcdefghijkl…\n4\nplays\n12\nviews"]);
  });

  it("without plays the sentence stands instead of the chart and every bar is empty", async () => {
    const { alice } = await seed();
    const page = await b.open("/analytics/", await sessionOf(alice.id));
    await page.getByText("No plays recorded yet. Share some tracks!").waitFor();
    expect(await page.getByTestId("plays-chart").count()).toBe(0);
    expect(clean(await page.getByTestId("track-row").allInnerTexts())).toEqual(["Hit\n0\n0 listeners", "Quiet\n0\n0 listeners"]);
    expect(await page.getByTestId("track-bar").evaluateAll((els) => els.map((e) => (e as HTMLElement).style.width))).toEqual(["0%", "0%"]);
    expect(await page.getByText("Top share links").count()).toBe(0);
  });

  it("a failing site shows the error view", async () => {
    const { alice } = await seed();
    await b.context.route("**/api/analytics/overview", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"down"}' }));
    const page = await b.open("/analytics/", await sessionOf(alice.id));
    await page.getByText("Couldn't load analytics.").waitFor();
    await page.getByRole("button", { name: "Try again" }).waitFor();
  });
});
