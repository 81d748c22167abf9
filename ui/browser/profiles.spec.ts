// The own and public profiles in Chromium against the local backend: the
// own profile's figures from seeded plays, a top track played in the main
// player, a new photo shown at once; another user's profile with its
// previews (one at a time, stopped by the main player and by leaving) and
// its saves.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { createUser, sessionOf, sql, useBrowser, type Session } from "./harness";
import { plainTrack, playerView, tone } from "./player-fixture";

const b = useBrowser();
const DAY = 86_400_000;

async function plays(userId: string, trackId: string, n: number, daysAgo: number) {
  for (let i = 0; i < n; i++) {
    await sql(`insert into public.user_play_events (user_id, track_id, created_at) values ($1, $2, $3)`, [userId, trackId, new Date(Date.now() - daysAgo * DAY)]);
  }
}

// Every audio element the page makes, for the tests to see what plays.
async function watchAudio(page: Page) {
  await page.context().addInitScript(() => {
    const all: HTMLAudioElement[] = [];
    (window as unknown as { __audios: HTMLAudioElement[] }).__audios = all;
    const Original = window.Audio;
    window.Audio = function (src?: string) {
      const el = new Original(src);
      all.push(el);
      return el;
    } as unknown as typeof Audio;
  });
}

// The sources of the preview elements that are playing now (the player's
// own elements are left out).
const playingPreviews = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __audios: HTMLAudioElement[]; __sonvexPlayer: { current: HTMLMediaElement; standby: HTMLMediaElement } };
    const player = [w.__sonvexPlayer?.current, w.__sonvexPlayer?.standby];
    return w.__audios.filter((a) => !player.includes(a) && !a.paused).map((a) => new URL(a.src).pathname.split("/").pop());
  });

describe("the own profile", () => {
  it("shows the figures of seeded plays and plays a top track in the main player", async () => {
    const alice = await createUser({ email: "alice@example.com", username: "alice" });
    const session = await sessionOf(alice.id);
    const a = await plainTrack(session, "Morning", tone("morning", ["synth", "3", "sine", "440"]), 5400);
    const c = await plainTrack(session, "Evening", tone("evening", ["synth", "3", "sine", "660"]), 5400);
    await plays(alice.id, a.id, 1, 10);
    await plays(alice.id, c.id, 2, 12);
    await sql(`update public.profiles set display_name = 'Alice A', bio = 'Cellist', featured_track_id = $2 where id = $1`, [alice.id, a.id]);
    const bob = await createUser({ email: "bob@example.com", username: "bob" });
    await sql(`insert into public.featured_track_saves (track_id, user_id) values ($1, $2)`, [a.id, bob.id]);

    const page = await b.open("/profile/", session);
    await page.getByRole("heading", { name: "Alice A" }).waitFor();
    await page.getByRole("main").getByText("@alice").waitFor();
    await page.getByText("Cellist").waitFor();
    await page.getByText(/^Member since /).waitFor();
    await page.getByText("★ 1 person saved your featured track").waitFor();
    expect(await page.getByText("Plays", { exact: true }).locator("xpath=..").innerText()).toContain("3");
    await page.getByText("No plays in this period").waitFor();
    // Three plays of 1.5 hours.
    await page.getByText("4.5", { exact: true }).waitFor();

    await page.getByRole("tab", { name: "month" }).click();
    const tiles = page.locator("ul li button");
    await tiles.first().waitFor();
    const texts = (await tiles.allInnerTexts()).map((t) => t.replace("♪", "").split("\n").filter((l) => l.trim() !== "").join("\n"));
    expect(texts).toEqual(["Evening\n2 plays", "Morning\n1 play"]);
    await tiles.nth(1).click();
    await expect.poll(async () => (await playerView(page)).queue.map((t) => t.id)).toEqual([c.id, a.id]);
    expect((await playerView(page)).currentIndex).toBe(1);
  });

  it("a new photo replaces the old one at once", async () => {
    const alice = await createUser({ email: "alice@example.com", username: "alice" });
    const page = await b.open("/profile/", await sessionOf(alice.id));
    const photo = page.getByRole("button", { name: "Change profile picture" });
    await photo.waitFor();
    expect(await photo.innerText()).toContain("A");
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="800"><rect width="400" height="800" fill="green"/></svg>`;
    await page.getByTestId("profile-photo-file").setInputFiles({ name: "tall.svg", mimeType: "image/svg+xml", buffer: Buffer.from(svg) });
    const dialog = page.getByRole("dialog", { name: "Crop photo" });
    await page.waitForFunction(() => (document.querySelector("[role=dialog] button:last-of-type") as HTMLButtonElement | null)?.disabled === false);
    await dialog.getByRole("button", { name: "Use photo" }).click();
    await dialog.waitFor({ state: "detached" });
    const [{ avatar_path }] = await sql<{ avatar_path: string }>(`select avatar_path from public.profiles where id = $1`, [alice.id]);
    const img = photo.locator("img");
    await img.waitFor();
    expect(await img.getAttribute("src")).toMatch(new RegExp(`/avatars/${avatar_path}\\?v=\\d+$`));
  });
});

async function publicAlice(opts: { isPublic?: boolean } = {}): Promise<{ alice: { id: string }; session: Session; featured: string; one: string; two: string; list: string }> {
  const alice = await createUser({ email: "alice@example.com", username: "alice" });
  const session = await sessionOf(alice.id);
  const featured = (await plainTrack(session, "Single", tone("single", ["synth", "20", "sine", "330"]), 20)).id;
  const one = (await plainTrack(session, "One", tone("one", ["synth", "20", "sine", "440"]), 65)).id;
  const two = (await plainTrack(session, "Two", tone("two", ["synth", "20", "sine", "550"]), 20)).id;
  const [{ id: list }] = await sql<{ id: string }>(`insert into public.playlists (user_id, name, is_public) values ($1, 'Road trip', true) returning id`, [alice.id]);
  await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0), ($1, $3, 1)`, [list, one, two]);
  await sql(`update public.profiles set is_public = $2, featured_track_id = $3, display_name = 'Alice A', show_hours = true where id = $1`, [
    alice.id,
    opts.isPublic ?? true,
    featured,
  ]);
  return { alice, session, featured, one, two, list };
}

async function asBob(path: string): Promise<{ page: Page; session: Session }> {
  const bob = await createUser({ email: "bob@example.com", username: "bob" });
  const session = await sessionOf(bob.id);
  await watchAudio(b.page);
  return { page: await b.open(path, session), session };
}

describe("a public profile", () => {
  it("of nobody, of a private account", async () => {
    await publicAlice({ isPublic: false });
    let { page } = await asBob("/user/?id=nobody");
    await page.getByText("User not found").waitFor();
    await page.getByText("There's no one called @nobody.").waitFor();
    page = await b.open("/user/?id=alice");
    await page.getByText("This profile is private.").waitFor();
    expect(await page.getByText("Alice A").count()).toBe(0);
  });

  it("plays one preview at a time; the main player and leaving the page stop them", async () => {
    const { featured, one, two } = await publicAlice();
    const { page, session } = await asBob("/user/?id=alice");
    const mine = await plainTrack(session, "Mine", tone("mine", ["synth", "20", "sine", "220"]), 20);
    await page.getByRole("heading", { name: "Alice A" }).waitFor();
    await page.getByText("0 hours").waitFor();

    const featuredCard = page.getByRole("region", { name: "Featured" });
    await featuredCard.getByRole("button", { name: "Play" }).click();
    await featuredCard.getByRole("button", { name: "Pause" }).waitFor();
    await expect.poll(() => playingPreviews(page)).toEqual([`${featured}.wav`]);

    await page.getByRole("button", { name: "Toggle" }).click();
    const rows = page.getByTestId("public-playlist").locator("button[data-playing]");
    await rows.first().waitFor();
    expect(await rows.allInnerTexts()).toEqual([expect.stringContaining("1:05"), expect.stringContaining("0:20")]);
    await rows.nth(0).click();
    await expect.poll(() => playingPreviews(page)).toEqual([`${one}.wav`]);
    await featuredCard.getByRole("button", { name: "Play" }).waitFor();
    await rows.nth(1).click();
    await expect.poll(() => playingPreviews(page)).toEqual([`${two}.wav`]);
    await page.locator("button[data-playing=true]", { hasText: "Two" }).waitFor();
    // Pressing the playing row pauses it.
    await rows.nth(1).click();
    await expect.poll(() => playingPreviews(page)).toEqual([]);

    // The main player starting stops the preview.
    await rows.nth(0).click();
    await expect.poll(() => playingPreviews(page)).toEqual([`${one}.wav`]);
    await page.locator("button[data-playing=true]", { hasText: "One" }).waitFor();
    await page.evaluate((t) => (window as unknown as { __sonvexPlayer: { playTracks(ts: unknown[], i: number): void } }).__sonvexPlayer.playTracks([t], 0), mine);
    await expect.poll(async () => (await playerView(page)).isPlaying).toBe(true);
    await expect.poll(() => playingPreviews(page)).toEqual([]);

    // Leaving the page ends a running preview. (The main player is paused
    // once its element really plays: a pause while it still starts is
    // taken back by its own retry.)
    await expect.poll(async () => {
      const v = await playerView(page);
      return !v.paused && v.time > 0;
    }).toBe(true);
    await page.evaluate(() => (window as unknown as { __sonvexPlayer: { pause(): void } }).__sonvexPlayer.pause());
    await expect.poll(async () => (await playerView(page)).isPlaying).toBe(false);
    await featuredCard.getByRole("button", { name: "Play" }).click();
    await expect.poll(() => playingPreviews(page)).toEqual([`${featured}.wav`]);
    await featuredCard.getByRole("button", { name: "Pause" }).waitFor();
    await page.getByRole("link", { name: "← Search" }).click();
    await b.waitForPath("/search/");
    await expect.poll(() => playingPreviews(page)).toEqual([]);
  });

  it("saves the featured track once, and the playlist; a signed-out save asks to sign in and can be tried again", async () => {
    const { featured, list } = await publicAlice();
    const { page } = await asBob("/user/?id=alice");
    const card = page.getByRole("region", { name: "Featured" });
    await card.getByRole("button", { name: "+ Save to library" }).click();
    await card.getByRole("button", { name: "✓ Saved" }).waitFor();
    await card.getByText("1 save", { exact: true }).waitFor();
    expect(await sql(`select title from public.tracks where source_track_id = $1`, [featured])).toEqual([{ title: "Single" }]);

    // Saved again after a new start: "Saved", the count stays.
    await page.reload();
    await page.getByRole("region", { name: "Featured" }).getByRole("button", { name: "+ Save to library" }).click();
    await page.getByRole("region", { name: "Featured" }).getByRole("button", { name: "✓ Saved" }).waitFor();
    expect(await page.getByRole("region", { name: "Featured" }).getByText("1 save", { exact: true }).count()).toBe(1);

    await page.route("**/api/public-profile/playlist/*/save", (route) => route.fulfill({ status: 401, contentType: "application/json", body: '{"error":"Sign in"}' }));
    const playlist = page.getByTestId("public-playlist");
    await playlist.getByRole("button", { name: "Save", exact: true }).click();
    await playlist.getByText("Sign in to save.").waitFor();
    await page.unroute("**/api/public-profile/playlist/*/save");
    await playlist.getByRole("button", { name: "Save", exact: true }).click();
    await playlist.getByRole("button", { name: "Saved", exact: true }).waitFor();
    const saved = await sql<{ name: string }>(`select p.name from public.playlist_saves s join public.playlists p on p.id = s.saved_playlist_id where s.playlist_id = $1`, [list]);
    expect(saved).toEqual([{ name: "Road trip" }]);
  });
});
