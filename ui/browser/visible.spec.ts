// What the user can use, in Chromium at the window's minimum size and its
// default: on every main route and in every dialog, each button, link and
// field is shown, is what the pointer reaches at its centre, and the text
// of controls stands out from its background (the in-page check of
// visible-check.js, which the real window's tests run too). A screenshot
// of each route and dialog is kept in test-results/visible/.
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { createUser, sessionOf, siteCall, sql, useBrowser, type Session } from "./harness";
import { plainTrack, player, readyPlayer, tone } from "./player-fixture";

const here = path.dirname(fileURLToPath(import.meta.url));
const CHECK = readFileSync(path.join(here, "visible-check.js"), "utf8");
const SHOTS = path.join(here, "..", "test-results", "visible");
mkdirSync(SHOTS, { recursive: true });

const b = useBrowser();

// A request to the site stand-in that must succeed: its body.
async function siteDone(session: Session, method: string, route: string, body?: unknown): Promise<Record<string, unknown>> {
  const r = await siteCall(session, method, route, body);
  if (r.status >= 300) throw new Error(`${method} ${route}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}

// Alice's library as a user has it after a while: two tracks without
// covers, a playlist shared with two people, a link of each kind (the
// track's without a cover, with a PIN), and a player that plays.
async function library() {
  const alice = await createUser({ email: "alice@example.com", username: "alice" });
  const session = await sessionOf(alice.id);
  const people = [];
  for (const name of ["bob", "carol"]) people.push(await createUser({ email: `${name}@example.com`, username: name }));
  const night = await plainTrack(session, "Night Drive", tone("night", ["synth", "4", "sine", "440"]), 4);
  const dawn = await plainTrack(session, "Dawn Chorus", tone("dawn", ["synth", "2", "sine", "660"]), 2);
  const [{ id: playlist }] = await sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Mix') returning id`, [alice.id]);
  for (const [i, t] of [night, dawn].entries()) await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [playlist, t.id, i]);
  for (const p of people) await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [playlist, p.id]);
  const link = await siteDone(session, "POST", "/api/shares", {
    expires_in: null, access_code: "1234", label: null, whitelist: null, username_whitelist: null,
    allow_download: true, is_private: true, track_id: night.id, allow_feedback: true,
  });
  await siteDone(session, "POST", "/api/playlist-shares", { playlist_id: playlist, allow_download: true, is_public: true, pin: null });
  return { session, night, dawn, playlist, token: link.token as string };
}

type Library = Awaited<ReturnType<typeof library>>;

// The routes a signed-in user reaches, each with a text that says it has
// loaded.
const routes: { name: string; path: (l: Library) => string; ready: string; also?: (page: Page) => Promise<string[]> }[] = [
  { name: "home", path: () => "/home/", ready: "text=Night Drive" },
  { name: "library", path: () => "/tracks/", ready: "text=Dawn Chorus" },
  { name: "track", path: (l) => `/track/?id=${l.night.id}`, ready: "text=Download file" },
  { name: "upload", path: () => "/tracks/upload/", ready: "text=Upload tracks" },
  { name: "playlists", path: () => "/playlists/", ready: "text=Mix" },
  { name: "playlist", path: (l) => `/playlist/?id=${l.playlist}`, ready: "text=Dawn Chorus" },
  { name: "search", path: () => "/search/", ready: "css=main input" },
  { name: "shares", path: () => "/shares/", ready: "text=Share links" },
  { name: "analytics", path: () => "/analytics/", ready: "text=Total plays", also: cardsPerRow },
  { name: "profile", path: () => "/profile/", ready: "text=Plays" },
  { name: "public-profile", path: () => "/user/?id=alice", ready: "text=Playlists" },
  { name: "settings", path: () => "/settings/", ready: "text=Featured track" },
  { name: "encryption", path: () => "/encryption/", ready: "text=Protect your music" },
  { name: "open-link", path: (l) => `/open/?share=${l.token}`, ready: "text=/Request access|Save to library/" },
];

// The analytics page's four totals run two or three to a row.
async function cardsPerRow(page: Page): Promise<string[]> {
  const tops = await page.evaluate(() => {
    const label = [...document.querySelectorAll("main *")].find((e) => e.childNodes.length === 1 && e.textContent === "Total plays")!;
    let grid = label.parentElement!;
    while (grid.parentElement && getComputedStyle(grid).display !== "grid") grid = grid.parentElement;
    return [...grid.children].map((c) => Math.round(c.getBoundingClientRect().top));
  });
  const perRow = tops.filter((t) => t === tops[0]).length;
  return perRow === 2 || perRow === 3 ? [] : [`analytics: ${perRow} cards in a row`];
}

// The dialogs, each opened from its page; all of them over the player bar
// and a notice of the player's, as the user may meet them.
const dialogs: { name: string; label: string; open: (page: Page, l: Library) => Promise<void> }[] = [
  {
    name: "share-track",
    label: "Share track",
    open: async (page, l) => {
      await playingAt(page, "/tracks/", l);
      await page.getByRole("listitem", { name: "Night Drive" }).getByRole("button", { name: "Share" }).click();
    },
  },
  {
    name: "share-playlist",
    label: "Share playlist",
    open: async (page, l) => {
      await playingAt(page, "/playlists/", l);
      await page.getByRole("list", { name: "Your playlists" }).getByText("Mix").click({ button: "right" });
      await page.getByRole("menuitem", { name: "Share link" }).dispatchEvent("mousedown");
      await page.getByRole("dialog", { name: "Share playlist" }).getByText("@carol").waitFor();
    },
  },
  {
    name: "crop-photo",
    label: "Crop photo",
    open: async (page, l) => {
      await playingAt(page, "/settings/", l);
      const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600"><rect width="800" height="600" fill="#3a6"/></svg>`;
      await page.getByTestId("avatar-file").setInputFiles({ name: "me.svg", mimeType: "image/svg+xml", buffer: Buffer.from(svg) });
      await page.waitForFunction(() => {
        const use = [...document.querySelectorAll("[role=dialog] button")].find((e) => e.textContent?.trim() === "Use photo") as HTMLButtonElement | undefined;
        return use !== undefined && !use.disabled;
      });
    },
  },
  {
    name: "new-playlist",
    label: "New playlist",
    open: async (page, l) => {
      await playingAt(page, "/playlists/", l);
      await page.getByRole("button", { name: "New playlist" }).click();
      await page.getByRole("dialog", { name: "New playlist" }).getByPlaceholder("My playlist").fill("Road trip");
    },
  },
];

// Opens `where` with the player bar up, playing Alice's tracks.
async function playingAt(page: Page, where: string, l: Library) {
  await page.goto(new URL(where, page.url()).href);
  await readyPlayer(page);
  await player(page, "playTracks", [l.night, l.dawn], 0);
  await page.getByRole("button", { name: "Expand player" }).waitFor();
}

// Runs the in-page check under `scope` and reads the contrast of each
// field from the pixels Chromium drew; the failures, one line each.
async function check(page: Page, scope?: string): Promise<string[]> {
  const r = (await page.evaluate(`(${CHECK})(${JSON.stringify({ scope })})`)) as {
    failures: string[];
    checked: number;
    fields: { id: string; name: string; region: unknown; width: number; large: boolean }[];
  };
  const failures = [...r.failures];
  if (r.checked === 0) failures.push("nothing to check");
  for (const f of r.fields) {
    const png = (await page.locator(`[data-visible-check="${f.id}"]`).screenshot()).toString("base64");
    const seen = (await page.evaluate(`(${CHECK})(${JSON.stringify({ png, region: f.region, width: f.width, large: f.large })})`)) as { ratio: number; ok: boolean };
    if (!seen.ok) failures.push(`field ${f.name}: drawn with text contrast ${seen.ratio.toFixed(2)}`);
  }
  return failures;
}

// Waits for `ready` (a Playwright selector) and for the page to finish
// loading what it shows.
async function settle(page: Page, ready: string) {
  await page.locator(ready).first().waitFor();
  await page.waitForFunction(() => document.querySelector("[aria-busy=true]") === null, null, { timeout: 30_000 });
  // Fonts and fades end before anything is judged.
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 400))));
}

const sizes = [
  { width: 900, height: 600 },
  { width: 1280, height: 820 },
];

// The check at each size in turn on what the page shows now, with a
// screenshot at each; the failures by size.
async function atEachSize(page: Page, shot: string, scope?: string, also?: (page: Page) => Promise<string[]>): Promise<Record<string, string[]>> {
  const found: Record<string, string[]> = {};
  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const at = `${size.width}x${size.height}`;
    await page.screenshot({ path: path.join(SHOTS, `${shot}-${at}.png`) });
    const failures = [...(await check(page, scope)), ...((await also?.(page)) ?? [])];
    if (failures.length) found[at] = failures;
  }
  return found;
}

describe("what the user can use", () => {
  it("offers every button, link, field and text of each route in sight, on top and readable, at both sizes", { timeout: 240_000 }, async () => {
    const l = await library();
    const found: Record<string, Record<string, string[]>> = {};
    // Signed out first: the session goes into the storage once signed in.
    for (const [name, where, ready] of [
      ["sign-in", "/sign-in/", "text=Or sign in with email"],
      ["sign-up", "/sign-up/", "css=input[type=password]"],
    ]) {
      await b.open(where);
      await settle(b.page, ready);
      found[name] = await atEachSize(b.page, name);
    }
    await b.open("/home/", l.session);
    for (const r of routes) {
      await b.page.goto(new URL(r.path(l), b.page.url()).href);
      await settle(b.page, r.ready);
      found[r.name] = await atEachSize(b.page, r.name, undefined, r.also);
    }
    expect(found).toEqual(Object.fromEntries(Object.keys(found).map((k) => [k, {}])));
  });

  it("draws every dialog above the player bar and its notice, each control in sight and readable, at both sizes", { timeout: 180_000 }, async () => {
    const l = await library();
    await b.open("/home/", l.session);
    const found: Record<string, Record<string, string[]>> = {};
    for (const d of dialogs) {
      await b.page.setViewportSize(sizes[0]);
      await d.open(b.page, l);
      await b.page.getByRole("dialog", { name: d.label }).waitFor();
      await player(b.page, "showNotice", "Couldn't load the next track.");
      await b.page.getByRole("status").getByText("Couldn't load the next track.").waitFor();
      found[d.name] = await atEachSize(b.page, `dialog-${d.name}`, `[role=dialog][aria-label="${d.label}"]`);
    }
    expect(found).toEqual(Object.fromEntries(dialogs.map((d) => [d.name, {}])));
  });
});
