// Links in and out in Chromium against the local backend: a share link's
// owner is told live of access requests and approves or denies them from
// the notifications while the visitors wait on the open-link page; a PIN
// opens a link at once, and too many wrong ones make the visitor wait; a
// save that the site keeps refusing after approval ends in its error; the
// share dialog names a username nobody has; the shares page copies and
// revokes links.
import { describe, expect, it } from "vitest";
import type { Locator, Page, Route } from "playwright-core";
import { createUser, openAnother, sessionOf, siteCall, sql, useBrowser, type Session } from "./harness";
import { SITE_DOMAIN } from "./local-site";
import { plainTrack } from "./player-fixture";

const b = useBrowser();

async function person(name: string) {
  const user = await createUser({ email: `${name}@example.com`, username: name });
  return { user, session: await sessionOf(user.id) };
}

async function trackLink(owner: Session, trackId: string, extra: Record<string, unknown> = {}) {
  const r = await siteCall(owner, "POST", "/api/shares", {
    expires_in: null, access_code: null, label: null, whitelist: null, username_whitelist: null,
    allow_download: true, is_private: true, track_id: trackId, allow_feedback: false, ...extra,
  });
  if (r.status !== 201) throw new Error(`link: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body.token as string;
}

// How a text is seen: laid out with a size, the topmost element at its
// centre, and the WCAG 2 contrast ratio of its colour against the first
// opaque background behind it (colours read through a canvas, so that any
// CSS colour form compares).
async function seen(l: Locator): Promise<{ shown: boolean; onTop: boolean; contrast: number }> {
  return l.evaluate((el) => {
    const rgb = (css: string) => {
      const c = document.createElement("canvas").getContext("2d")!;
      c.fillStyle = css;
      c.fillRect(0, 0, 1, 1);
      return [...c.getImageData(0, 0, 1, 1).data];
    };
    const luminance = ([r, g, b]: number[]) =>
      [r, g, b].map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)).reduce((a, v, i) => a + v * [0.2126, 0.7152, 0.0722][i], 0);
    let back: number[] = [255, 255, 255, 255];
    for (let e: Element | null = el; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c[3] === 255) {
        back = c;
        break;
      }
    }
    const [a, b] = [luminance(rgb(getComputedStyle(el).color)), luminance(back)];
    const box = el.getBoundingClientRect();
    const top = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return { shown: box.width > 0 && box.height > 0, onTop: top !== null && el.contains(top), contrast: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05) };
  });
}

// An encrypted track row as an upload leaves it (its file is not needed here).
async function sealedTrack(userId: string, title: string): Promise<string> {
  const [{ id }] = await sql<{ id: string }>(
    `insert into public.tracks (user_id, title, format, duration, file_size, storage_path, encryption_version, key_id, file_id, wrapped_file_key)
     values ($1::uuid, $2, 'WAV', 4, 1000, $1::text || '/' || gen_random_uuid() || '.svxe', 1, gen_random_uuid(), gen_random_uuid(), 'w') returning id`,
    [userId, title],
  );
  return id;
}

async function playlistWith(userId: string, name: string, trackIds: string[]): Promise<string> {
  const [{ id }] = await sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, $2) returning id`, [userId, name]);
  for (const [i, t] of trackIds.entries()) await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [id, t, i]);
  return id;
}

async function publicPlaylistLink(owner: Session, playlistId: string): Promise<string> {
  const r = await siteCall(owner, "POST", "/api/playlist-shares", { playlist_id: playlistId, allow_download: true, is_public: true, pin: null });
  if (r.status !== 201) throw new Error(`playlist link: ${r.status} ${JSON.stringify(r.body)}`);
  return (r.body.share as { url: string }).url.split("/").pop()!;
}

// The element is shown, and is what a click at its middle reaches.
async function onTop(page: Page, locator: ReturnType<Page["getByRole"]>) {
  await locator.waitFor({ state: "visible" });
  const box = (await locator.boundingBox())!;
  expect(box.width * box.height).toBeGreaterThan(0);
  const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.textContent ?? null, [box.x + box.width / 2, box.y + box.height / 2]);
  expect(hit).toBe(await locator.textContent());
}

const badge = (page: Page) => page.getByRole("button", { name: "Notifications" }).locator("[data-badge]");
const panel = (page: Page) => page.getByRole("dialog", { name: "Notifications" });
const requestStatus = async (requester: string) =>
  (await sql<{ status: string }>(`select status from public.link_access_requests where requester_user_id = $1`, [requester]))[0]?.status;

describe("an access request", () => {
  it("reaches the owner live; the owner approves one visitor, who saves the track, and denies another", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const carol = await person("carol");
    const track = await plainTrack(alice.session, "Evening", Buffer.from("not really audio, bytes all the same"), 3);
    const token = await trackLink(alice.session, track.id);

    // The owner's window, with an eye on what its realtime socket receives.
    const changes: string[] = [];
    b.page.on("websocket", (ws) => ws.on("framereceived", (f) => typeof f.payload === "string" && f.payload.includes('"postgres_changes"') && f.payload.includes("access_request") && changes.push(f.payload)));
    await b.open("/home/", alice.session);
    await b.page.getByRole("button", { name: "Notifications" }).waitFor();
    await expect.poll(() => badge(b.page).count()).toBe(0);

    const bobPage = await openAnother(b, `/open/?share=${token}`, bob.session);
    const carolPage = await openAnother(b, `/open/?share=${token}`, carol.session);
    try {
      for (const p of [bobPage, carolPage]) {
        await p.getByText("Evening").waitFor();
        await p.getByText("Shared track · Private link").waitFor();
        await p.getByRole("button", { name: "Request access" }).click();
        await p.getByText("Request sent — waiting for approval").waitFor();
        await p.getByText("This opens on its own as soon as the owner approves. You can leave this screen; you'll get a notification too.").waitFor();
      }

      // Both requests arrive while the owner's page stays open.
      await expect.poll(() => badge(b.page).textContent(), { timeout: 30_000 }).toBe("2");
      await expect.poll(() => changes.length).toBeGreaterThan(0);
      await b.page.getByRole("button", { name: "Notifications" }).click();
      const bobsRow = panel(b.page).locator("li", { hasText: '@bob asked to listen to "Evening"' });
      const carolsRow = panel(b.page).locator("li", { hasText: '@carol asked to listen to "Evening"' });
      await bobsRow.getByRole("button", { name: "Approve" }).click();
      await expect.poll(() => requestStatus(bob.user.id)).toBe("approved");
      await carolsRow.getByRole("button", { name: "Deny" }).click();
      await expect.poll(() => requestStatus(carol.user.id)).toBe("denied");
      // Answered requests are read: no buttons, nothing unread.
      await expect.poll(() => panel(b.page).getByRole("button", { name: "Approve" }).count()).toBe(0);
      await expect.poll(() => badge(b.page).count()).toBe(0);

      // The visitors' pages learn the answer by themselves.
      await bobPage.getByText("Added to your library").waitFor({ timeout: 30_000 });
      const saved = await sql<{ title: string; source_track_id: string }>(`select title, source_track_id from public.tracks where user_id = $1`, [bob.user.id]);
      expect(saved).toEqual([{ title: "Evening", source_track_id: track.id }]);
      await bobPage.getByRole("button", { name: "Go to library" }).click();
      await bobPage.waitForFunction(() => location.pathname === "/tracks/");
      await carolPage.getByText("The owner declined your request.").waitFor({ timeout: 30_000 });
      expect(await sql(`select id from public.tracks where user_id = $1`, [carol.user.id])).toEqual([]);
    } finally {
      await bobPage.context().close();
      await carolPage.context().close();
    }
  });
});

describe("the open-link page", () => {
  it("opens a PIN link at once with the right PIN after a wrong one", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const track = await plainTrack(alice.session, "Morning", Buffer.from("bytes of a song"), 3);
    const token = await trackLink(alice.session, track.id, { access_code: "4321" });
    await b.open(`/open/?share=${token}`, bob.session);
    const pin = b.page.getByPlaceholder("PIN");
    await pin.fill("1234");
    await b.page.getByRole("button", { name: "Request access" }).click();
    await b.page.getByRole("alert").getByText("That PIN isn't right.").waitFor();
    await pin.fill("4321");
    await b.page.getByRole("button", { name: "Request access" }).click();
    await b.page.getByText("Added to your library").waitFor();
    expect(await sql(`select title from public.tracks where user_id = $1`, [bob.user.id])).toEqual([{ title: "Morning" }]);
    // Nothing waited for the owner.
    expect(await sql(`select id from public.notifications where user_id = $1`, [alice.user.id])).toEqual([]);
  });

  it("tells a visitor who gave too many wrong PINs how long to wait, and lets not even the right PIN in meanwhile", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const track = await plainTrack(alice.session, "Guarded", Buffer.from("bytes of a song"), 3);
    const token = await trackLink(alice.session, track.id, { access_code: "4321" });
    await b.open(`/open/?share=${token}`, bob.session);
    const pin = b.page.getByPlaceholder("PIN");
    const alert = b.page.getByRole("alert");
    const request = async (code: string) => {
      await pin.fill(code);
      const answered = b.page.waitForResponse((r) => r.url().endsWith(`/api/shares/${token}/request-access`) && r.request().method() === "POST");
      await b.page.getByRole("button", { name: "Request access" }).click();
      return (await answered).status();
    };
    for (const code of ["0000", "0001", "0002", "0003"]) {
      expect(await request(code)).toBe(403);
      await alert.getByText("That PIN isn't right.").waitFor();
    }
    expect(await request("0004")).toBe(429);
    const told = alert.getByText("Too many wrong PINs. Try again in 1 minute.");
    await told.waitFor();
    expect(await request("4321")).toBe(429);
    await told.waitFor();
    const look = await seen(told);
    expect([look.shown, look.onTop]).toEqual([true, true]);
    expect(look.contrast).toBeGreaterThanOrEqual(4.5);
    expect(await b.page.getByText("Added to your library").count()).toBe(0);
    expect(await sql(`select title from public.tracks where user_id = $1`, [bob.user.id])).toEqual([]);
  });

  it("shows the refusal after one more request when a save is refused even after approval", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const track = await plainTrack(alice.session, "Stubborn", Buffer.from("bytes"), 3);
    const token = await trackLink(alice.session, track.id, { is_private: false });
    // A site whose approvals never let the save through.
    const seen: string[] = [];
    await b.page.route(`https://www.${SITE_DOMAIN}/api/shares/${token}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      seen.push(`${route.request().method()} ${path.split("/").pop()}`);
      if (path.endsWith("/save")) return route.fulfill({ status: 403, contentType: "application/json", body: JSON.stringify({ error: "Ask the owner for access first.", code: "access_required" }) });
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ status: "approved" }) });
    });
    await b.open(`/open/?share=${token}`, bob.session);
    await b.page.getByRole("button", { name: "Save to library" }).click();
    await b.page.getByRole("alert").getByText("Ask the owner for access first.").waitFor();
    expect(seen.filter((s) => s.startsWith("POST"))).toEqual(["POST save", "POST request-access", "POST save", "POST request-access", "POST save"]);
  });
});

describe("the share dialog", () => {
  it("names a username that nobody has, and limits a link to the account that holds a name", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const track = await plainTrack(alice.session, "For Bob", Buffer.from("bytes"), 3);
    await b.open("/tracks/", alice.session);
    await b.page.getByRole("listitem", { name: "For Bob" }).getByRole("button", { name: "Share" }).click();
    const dialog = b.page.getByRole("dialog", { name: "Share track" });
    await dialog.getByRole("switch", { name: "Restrict to Sonvex users" }).check({ force: true });
    const names = dialog.getByPlaceholder("@alice, @bob");
    await names.fill("@bob, @nobody_yet");
    await dialog.getByRole("button", { name: "Create link" }).click();
    const told = dialog.getByRole("alert").getByText("No Sonvex user has the username @nobody_yet.");
    await told.waitFor();
    const look = await seen(told);
    expect([look.shown, look.onTop]).toEqual([true, true]);
    expect(look.contrast).toBeGreaterThanOrEqual(4.5);
    expect(await sql(`select id from public.track_share_links`)).toEqual([]);

    await names.fill("@bob");
    await dialog.getByRole("button", { name: "Create link" }).click();
    await dialog.getByText(/^https:\/\/www\.sonvex\.test\/share\/[A-Za-z0-9_-]{32}$/).waitFor();
    expect(await sql(`select allowed_user_ids from public.track_share_links where track_id = $1`, [track.id])).toEqual([{ allowed_user_ids: [bob.user.id] }]);
  });
});

describe("a playlist's saved copy", () => {
  it("from a link holds the visitor's own copies of the owner's files", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const bytes = Buffer.from("the bytes of a plain song");
    const track = await plainTrack(alice.session, "Daylight", bytes, 3);
    const token = await publicPlaylistLink(alice.session, await playlistWith(alice.user.id, "Open air", [track.id]));
    await b.open(`/open/?playlist-share=${token}`, bob.session);
    await b.page.getByText("Open air").waitFor();
    await b.page.getByRole("button", { name: "Save to library" }).click();
    await b.page.getByText("Added to your library").waitFor();
    const items = await sql<{ user_id: string; source_track_id: string; file_size: number }>(
      `select t.user_id, t.source_track_id, t.file_size from public.playlists p join public.playlist_tracks pt on pt.playlist_id = p.id
       join public.tracks t on t.id = pt.track_id where p.user_id = $1`,
      [bob.user.id],
    );
    expect(items).toEqual([{ user_id: bob.user.id, source_track_id: track.id, file_size: bytes.length }]);
    await b.page.getByRole("button", { name: "Open playlist" }).click();
    await b.page.getByText("Daylight").waitFor();
  });

  // Making the user's own encrypted copy needs the program's native side
  // (the real window's links test makes one); here it cannot be made, and
  // the save waits for it.
  it("from a link or a shared playlist waits for the user's own encrypted copy, saying why, and makes nothing meanwhile", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const sealed = await sealedTrack(alice.user.id, "Sealed");
    const playlist = await playlistWith(alice.user.id, "Locked", [sealed]);
    const token = await publicPlaylistLink(alice.session, playlist);
    const notUnlocked = "This track isn't unlocked for you yet. Try again in a moment.";

    await b.open(`/open/?playlist-share=${token}`, bob.session);
    await b.page.getByRole("button", { name: "Save to library" }).click();
    await onTop(b.page, b.page.getByRole("alert").filter({ hasText: notUnlocked }));
    await b.page.getByRole("button", { name: "Save to library" }).waitFor();
    expect(await sql(`select id from public.playlists where user_id = $1`, [bob.user.id])).toEqual([]);
    // The owner's app is now told to unlock it for bob.
    const owed = await sql(`select 1 from public.playlist_share_links l join public.link_access_requests r on r.playlist_id = l.playlist_id where r.requester_user_id = $1 and r.status = 'approved'`, [bob.user.id]);
    expect(owed).toHaveLength(1);

    // The same playlist shared with bob, saved from the notifications.
    await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [playlist, bob.user.id]);
    await sql(`insert into public.notifications (user_id, type, title, metadata) values ($1, 'playlist_shared', 'alice shared a playlist with you', $2::jsonb)`, [
      bob.user.id,
      JSON.stringify({ playlist_id: playlist, object_type: "playlist" }),
    ]);
    await b.open("/home/", bob.session);
    await b.page.getByRole("button", { name: "Notifications" }).click();
    const row = panel(b.page).locator("li", { hasText: "alice shared a playlist with you" });
    await row.getByRole("button", { name: "Save to library" }).click();
    await onTop(b.page, row.getByText(notUnlocked));
    expect(await sql(`select id from public.playlists where user_id = $1`, [bob.user.id])).toEqual([]);

    // A site that fails says so too.
    for (const [fail, shown] of [
      [(r: Route) => r.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "The site is down." }) }), "The site is down."],
      [(r: Route) => r.abort("connectionreset"), "Could not save."],
    ] as const) {
      await b.page.route(`https://www.${SITE_DOMAIN}/api/playlists/${playlist}/save`, fail);
      await b.page.reload();
      await b.page.getByRole("button", { name: "Notifications" }).click();
      await panel(b.page).locator("li", { hasText: "alice shared a playlist with you" }).getByRole("button", { name: "Save to library" }).click();
      await panel(b.page).getByText(shown).waitFor();
      await b.page.unroute(`https://www.${SITE_DOMAIN}/api/playlists/${playlist}/save`);
    }
  });
});

describe("the shares page", () => {
  it("copies a link's address, revokes a track link, and keeps a link whose revocation failed", async () => {
    const alice = await person("alice");
    const track = await plainTrack(alice.session, "Tune", Buffer.from("bytes"), 3);
    const token = await trackLink(alice.session, track.id, { label: "For Bob", access_code: "1111", expires_in: "7d" });
    const [playlist] = await sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Mix') returning id`, [alice.user.id]);
    const made = await siteCall(alice.session, "POST", "/api/playlist-shares", { playlist_id: playlist.id, allow_download: false, is_public: true, pin: null });
    const playlistToken = (made.body.share as { url: string }).url.split("/").pop();

    await b.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await b.open("/shares/", alice.session);
    await b.page.getByText("Share links").waitFor();
    await b.page.getByText("Manage all links you've sent out").waitFor();
    await b.page.getByRole("button", { name: "All (2)" }).waitFor();
    await b.page.getByRole("button", { name: "Expired (0)" }).click();
    await b.page.getByText("No expired links.").waitFor();
    await b.page.getByRole("button", { name: "Active (2)" }).click();

    const trackCard = b.page.locator("li", { hasText: "For Bob" });
    await trackCard.getByText("Expires in 6d").waitFor();
    await trackCard.getByText("0 views").waitFor();
    await trackCard.getByText("PIN", { exact: true }).waitFor();
    await trackCard.getByRole("button", { name: "Copy link" }).click();
    await expect.poll(() => b.page.evaluate(() => navigator.clipboard.readText())).toBe(`https://www.${SITE_DOMAIN}/share/${token}`);

    // The playlist's revocation fails at the site: the card stays.
    const playlistCard = b.page.locator("li", { hasText: "Mix" });
    await b.page.route(`https://www.${SITE_DOMAIN}/api/playlists/${playlist.id}/link`, (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "Something went wrong on our side." }) }),
    );
    await playlistCard.getByRole("button", { name: "Revoke link" }).click();
    await expect.poll(() => playlistCard.getByRole("button", { name: "Revoke link" }).isEnabled()).toBe(true);
    await playlistCard.getByText("Playlist", { exact: true }).waitFor();
    expect(await sql(`select token from public.playlist_share_links`)).toEqual([{ token: playlistToken }]);

    await trackCard.getByRole("button", { name: "Revoke link" }).click();
    await expect.poll(() => trackCard.count()).toBe(0);
    expect(await sql(`select token from public.track_share_links`)).toEqual([]);
    await b.page.getByRole("button", { name: "All (1)" }).waitFor();
  });

  it("never lists a revoked link again on a later visit within the cache's time, and Copy hands out the live one", async () => {
    const alice = await person("alice");
    const track = await plainTrack(alice.session, "Tune", Buffer.from("bytes"), 3);
    const token = await trackLink(alice.session, track.id, { label: "For Bob" });
    const [playlist] = await sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Mix') returning id`, [alice.user.id]);
    const made = await siteCall(alice.session, "POST", "/api/playlist-shares", { playlist_id: playlist.id, allow_download: true, is_public: true, pin: null });
    const oldPlaylistToken = (made.body.share as { url: string }).url.split("/").pop();

    await b.context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await b.open("/shares/", alice.session);
    const nav = b.page.getByRole("navigation", { name: "Pages" });
    const visitShares = async () => {
      await nav.getByRole("link", { name: "Tracks" }).click();
      await b.waitForPath("/tracks/");
      await nav.getByRole("link", { name: "Shares" }).click();
      await b.waitForPath("/shares/");
      await b.page.getByText("Share links").waitFor();
    };
    await b.page.getByRole("button", { name: "All (2)" }).waitFor();
    const trackCard = b.page.locator("li", { hasText: "For Bob" });
    await trackCard.getByRole("button", { name: "Revoke link" }).click();
    await expect.poll(() => trackCard.count()).toBe(0);

    // Back within a few seconds, long before the cached list is 30 s old.
    await visitShares();
    await b.page.getByRole("button", { name: "All (1)" }).waitFor();
    expect(await trackCard.count()).toBe(0);

    // The playlist's link is reset in its dialog: the old address is dead.
    await nav.getByRole("link", { name: "Playlists" }).click();
    await b.page.getByRole("list", { name: "Your playlists" }).getByText("Mix").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Share link" }).dispatchEvent("mousedown");
    const dialog = b.page.getByRole("dialog", { name: "Share playlist" });
    b.page.once("dialog", (d) => void d.accept());
    await dialog.getByRole("button", { name: "Reset link" }).click();
    await dialog.getByText("New link created. The old one no longer works.").waitFor();
    const [{ token: newPlaylistToken }] = await sql<{ token: string }>(`select token from public.playlist_share_links`);
    expect(newPlaylistToken).not.toBe(oldPlaylistToken);
    await dialog.getByRole("button", { name: "Close" }).click();

    await nav.getByRole("link", { name: "Shares" }).click();
    await b.waitForPath("/shares/");
    const playlistCard = b.page.locator("li", { hasText: "Mix" });
    await playlistCard.getByRole("button", { name: "Copy link" }).click();
    await expect.poll(() => b.page.evaluate(() => navigator.clipboard.readText())).toBe(`https://www.${SITE_DOMAIN}/playlist-share/${newPlaylistToken}`);
    expect(await b.page.getByRole("link", { name: "Open link" }).evaluateAll((els) => els.map((e) => e.getAttribute("href")))).toEqual([
      `https://www.${SITE_DOMAIN}/playlist-share/${newPlaylistToken}`,
    ]);
  });

  it("keeps each running revocation marked while another one ends", async () => {
    const alice = await person("alice");
    const track = await plainTrack(alice.session, "Tune", Buffer.from("bytes"), 3);
    const first = await trackLink(alice.session, track.id, { label: "First link" });
    const second = await trackLink(alice.session, track.id, { label: "Second link" });
    const held = new Map<string, import("playwright-core").Route>();
    await b.page.route(`https://www.${SITE_DOMAIN}/api/shares/*`, (route) =>
      route.request().method() === "DELETE" ? void held.set(new URL(route.request().url()).pathname.split("/").pop()!, route) : route.fallback(),
    );
    await b.open("/shares/", alice.session);
    const card = (label: string) => b.page.locator("li", { hasText: label });
    await card("First link").getByRole("button", { name: "Revoke link" }).click();
    await card("Second link").getByRole("button", { name: "Revoke link" }).click();
    await expect.poll(() => [...held.keys()].sort()).toEqual([first, second].sort());

    await held.get(first)!.fallback();
    await expect.poll(() => card("First link").count()).toBe(0);
    // The second one still runs: its button stays disabled, no second request.
    expect(await card("Second link").getByRole("button", { name: "Revoke link" }).isDisabled()).toBe(true);
    await held.get(second)!.fallback();
    await expect.poll(() => card("Second link").count()).toBe(0);
    expect(await sql(`select token from public.track_share_links`)).toEqual([]);
  });
});
