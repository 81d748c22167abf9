// Links in and out in Chromium against the local backend: a share link's
// owner is told live of access requests and approves or denies them from
// the notifications while the visitors wait on the open-link page; a PIN
// opens a link at once; a save that the site keeps refusing after approval
// ends in its error; the shares page copies and revokes links.
import { readFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { describe, expect, inject, it } from "vitest";
import type { Page } from "playwright-core";
import { createUser, openAnother, sessionOf, sql, useBrowser, type Session } from "./harness";
import { SITE_DOMAIN, SITE_PORT } from "./local-site";
import { plainTrack } from "./player-fixture";

const b = useBrowser();

// A request to the site stand-in as the page's bridge sends it.
function siteCall(session: Session, method: string, path: string, body?: unknown): Promise<{ status: number; body: Record<string, unknown> }> {
  const payload = body === undefined ? undefined : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const r = httpsRequest(
      {
        host: "127.0.0.1",
        port: SITE_PORT,
        servername: `www.${SITE_DOMAIN}`,
        path,
        method,
        ca: readFileSync(inject("siteCaFile")),
        headers: {
          Host: `www.${SITE_DOMAIN}`,
          Authorization: `Bearer ${session.access_token}`,
          ...(payload ? { "Content-Type": "application/json" } : {}),
        },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          resolve({ status: res.statusCode ?? 0, body: text ? JSON.parse(text) : {} });
        });
      },
    );
    r.on("error", reject);
    r.end(payload);
  });
}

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
});
