// Share links at the web site's stand-in: a track's web links with their
// settings, listing and revoking them, e-mail invitations, and a playlist's
// one link and the people it is shared with.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;
const ORIGIN = "https://www.sonvex.test";
const DAY_MS = 86_400_000;

const linkBody = (trackId: string, extra: Record<string, unknown> = {}) => ({
  expires_in: "7d",
  access_code: null,
  label: null,
  whitelist: null,
  username_whitelist: null,
  allow_download: true,
  is_private: true,
  track_id: trackId,
  allow_feedback: false,
  ...extra,
});

describe("a track's web share links", () => {
  it("are made with their settings and listed for the owner", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob", "bob");
    const track = await trackOf(b(), alice.id);
    const made = await siteCall(b(), "POST", "/api/shares", {
      token: alice.token,
      body: linkBody(track, { access_code: "0420", label: "For my manager", whitelist: ["Boss@Example.com"], username_whitelist: ["Bob"], allow_download: false }),
    });
    expect(made.status).toBe(201);
    const token = made.body.token as string;
    expect(token).toMatch(/^[A-Za-z0-9_-]{32}$/);
    expect(made.body.share_url).toBe(`${ORIGIN}/share/${token}`);
    expect(made.body.share_id).toMatch(/^[0-9a-f-]{36}$/);

    const never = await siteCall(b(), "POST", "/api/shares", { token: alice.token, body: linkBody(track, { expires_in: null }) });
    expect(never.status).toBe(201);

    const list = await siteCall(b(), "GET", `/api/shares?track_id=${track}`, { token: alice.token });
    expect(list.status).toBe(200);
    const shares = list.body.shares as Record<string, unknown>[];
    expect(shares.map((s) => s.token)).toEqual([never.body.token, token]);
    const first = shares[1];
    expect(first).toEqual({
      id: made.body.share_id,
      token,
      label: "For my manager",
      expires_at: expect.any(String),
      view_count: 0,
      download_count: 0,
      access_code: "0420",
      allow_download: false,
      username_whitelist: ["bob"],
    });
    expect(Math.abs(new Date(first.expires_at as string).getTime() - (b().services.clock.now() + 7 * DAY_MS))).toBeLessThan(5000);
    expect(shares[0].expires_at).toBeNull();
    expect(shares[0].username_whitelist).toBeNull();
    // The names are kept as the accounts that hold them.
    const stored = await sql<{ whitelist: string[]; allowed_user_ids: string[] }>(b(), `select whitelist, allowed_user_ids from public.track_share_links where token = $1`, [token]);
    expect(stored[0]).toEqual({ whitelist: ["boss@example.com"], allowed_user_ids: [bob.id] });
  });

  it("are refused for another's track, an encrypted track without its web copy, and bad settings", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const plain = await trackOf(b(), alice.id);
    const sealed = await trackOf(b(), alice.id, { encrypted: true });
    const webbed = await trackOf(b(), alice.id, { encrypted: true, webCopy: true });
    const cases: [string, string, Record<string, unknown>, number, string][] = [
      ["another's track", bob.token, linkBody(plain), 404, "not_found"],
      ["encrypted without web copy", alice.token, linkBody(sealed), 400, "encrypted"],
      ["a PIN of three digits", alice.token, linkBody(plain, { access_code: "123" }), 400, "invalid_access_code"],
      ["a PIN with a letter", alice.token, linkBody(plain, { access_code: "12a4" }), 400, "invalid_access_code"],
      ["an unknown expiry", alice.token, linkBody(plain, { expires_in: "1y" }), 400, "invalid_expires_in"],
      ["no privacy flag", alice.token, linkBody(plain, { is_private: undefined }), 400, "invalid_request"],
      ["a bad address", alice.token, linkBody(plain, { whitelist: ["not an address"] }), 400, "invalid_whitelist"],
      ["a bad username", alice.token, linkBody(plain, { username_whitelist: ["no spaces allowed"] }), 400, "invalid_username_whitelist"],
      // A name no account holds could be taken later by anyone.
      ["a username nobody has", alice.token, linkBody(plain, { username_whitelist: ["nobody_yet"] }), 400, "no_such_user"],
    ];
    for (const [what, token, body, status, code] of cases) {
      const r = await siteCall(b(), "POST", "/api/shares", { token, body });
      expect([what, r.status, r.body.code, typeof r.body.error]).toEqual([what, status, code, "string"]);
    }
    expect((await siteCall(b(), "POST", "/api/shares", { token: alice.token, body: linkBody(webbed) })).status).toBe(201);
    expect((await siteCall(b(), "POST", "/api/shares", { body: linkBody(plain) })).status).toBe(401);
    expect((await siteCall(b(), "GET", `/api/shares?track_id=${plain}`, { token: bob.token })).status).toBe(404);
  });

  it("are revoked by their owner only, and then gone", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const track = await trackOf(b(), alice.id);
    const token = (await siteCall(b(), "POST", "/api/shares", { token: alice.token, body: linkBody(track) })).body.token as string;
    const notHis = await siteCall(b(), "DELETE", `/api/shares/${token}`, { token: bob.token });
    expect([notHis.status, typeof notHis.body.error]).toEqual([404, "string"]);
    expect((await siteCall(b(), "DELETE", `/api/shares/${token}`, { token: alice.token })).status).toBe(200);
    expect((await siteCall(b(), "GET", `/api/shares?track_id=${track}`, { token: alice.token })).body).toEqual({ shares: [] });
    expect((await siteCall(b(), "DELETE", `/api/shares/${token}`, { token: alice.token })).status).toBe(404);
  });

  it("send e-mail invitations once per address and list them", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const track = await trackOf(b(), alice.id, { title: "Demo" });
    const made = await siteCall(b(), "POST", "/api/shares", { token: alice.token, body: linkBody(track) });
    const shareId = made.body.share_id as string;
    const sent = await siteCall(b(), "POST", "/api/invites", { token: alice.token, body: { share_id: shareId, emails: ["carol@example.com", "dan@example.com"] } });
    expect(sent.status).toBe(200);
    expect(sent.body.emailSent).toBe(true);
    expect((sent.body.invites as { email: string; opened_at: null }[]).map((i) => [i.email, i.opened_at])).toEqual([
      ["carol@example.com", null],
      ["dan@example.com", null],
    ]);
    const mail = b().services.outbox.list("carol@example.com");
    expect(mail).toHaveLength(1);
    expect(mail[0].text).toContain(made.body.share_url as string);

    const again = await siteCall(b(), "POST", "/api/invites", { token: alice.token, body: { share_id: shareId, emails: ["carol@example.com"] } });
    expect(again.body).toEqual({ invites: [], emailSent: false });
    expect(b().services.outbox.list("carol@example.com")).toHaveLength(1);

    const listed = await siteCall(b(), "GET", `/api/invites?share_id=${shareId}`, { token: alice.token });
    expect((listed.body.invites as { email: string }[]).map((i) => i.email)).toEqual(["carol@example.com", "dan@example.com"]);
    expect((await siteCall(b(), "GET", `/api/invites?share_id=${shareId}`, { token: bob.token })).status).toBe(404);
    expect((await siteCall(b(), "POST", "/api/invites", { token: bob.token, body: { share_id: shareId, emails: ["x@example.com"] } })).status).toBe(404);
    expect((await siteCall(b(), "POST", "/api/invites", { token: alice.token, body: { share_id: shareId, emails: [] } })).status).toBe(400);
  });
});

describe("a playlist's link and people", () => {
  async function playlistOf(userId: string, name = "Road trip") {
    return (await sql<{ id: string }>(b(), `insert into public.playlists (user_id, name) values ($1, $2) returning id`, [userId, name]))[0].id;
  }

  it("one link: made, 409 when there is one, changed, regenerated, deleted", async () => {
    const alice = await account(b(), "alice");
    const list = await playlistOf(alice.id);
    const path = `/api/playlists/${list}`;
    expect((await siteCall(b(), "GET", `${path}/sharing`, { token: alice.token })).body).toEqual({ share: null, people: [] });

    const made = await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: list, allow_download: true, is_public: false, pin: "1234" } });
    expect(made.status).toBe(201);
    const twice = await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: list, allow_download: true, is_public: true, pin: null } });
    expect([twice.status, typeof twice.body.error]).toEqual([409, "string"]);

    const share = (await siteCall(b(), "GET", `${path}/sharing`, { token: alice.token })).body.share as Record<string, unknown>;
    expect(share).toMatchObject({ allow_download: true, is_public: false, pin: "1234", view_count: 0 });
    expect(share.url).toMatch(new RegExp(`^${ORIGIN}/playlist-share/[A-Za-z0-9_-]{32}$`));

    const both = await siteCall(b(), "PATCH", `${path}/link`, { token: alice.token, body: { allow_download: false, is_public: true, pin: "1234" } });
    expect(both.status).toBe(400);
    const patched = await siteCall(b(), "PATCH", `${path}/link`, { token: alice.token, body: { allow_download: false, is_public: true, pin: null } });
    expect(patched.body.share).toMatchObject({ allow_download: false, is_public: true, pin: null, url: share.url });

    const renewed = await siteCall(b(), "POST", `${path}/link/regenerate`, { token: alice.token });
    expect((renewed.body.share as { url: string }).url).not.toBe(share.url);

    expect((await siteCall(b(), "DELETE", `${path}/link`, { token: alice.token })).status).toBe(200);
    expect((await siteCall(b(), "GET", `${path}/sharing`, { token: alice.token })).body.share).toBeNull();
    expect((await siteCall(b(), "DELETE", `${path}/link`, { token: alice.token })).status).toBe(404);
  });

  it("people: shared by username with a notification, listed, removed; only by the owner", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "Bobby");
    const list = await playlistOf(alice.id);
    const path = `/api/playlists/${list}`;

    const added = await siteCall(b(), "POST", `${path}/collaborators`, { token: alice.token, body: { username: "@bobby" } });
    expect(added.status).toBe(201);
    const note = await sql<{ type: string; metadata: Record<string, string> }>(b(), `select type, metadata from public.notifications where user_id = $1`, [bob.id]);
    expect(note).toEqual([{ type: "playlist_shared", metadata: { playlist_id: list, object_type: "playlist" } }]);

    const cases: [string, string, number][] = [
      ["again", "Bobby", 409],
      ["nobody of that name", "nobody_here", 404],
      ["the owner", "alice", 400],
    ];
    for (const [what, username, status] of cases) {
      const r = await siteCall(b(), "POST", `${path}/collaborators`, { token: alice.token, body: { username } });
      expect([what, r.status, typeof r.body.error]).toEqual([what, status, "string"]);
    }

    const people = (await siteCall(b(), "GET", `${path}/sharing`, { token: alice.token })).body.people;
    expect(people).toEqual([{ user_id: bob.id, username: "Bobby", display_name: null, avatar_url: null, role: "viewer" }]);

    for (const [method, p, body] of [
      ["GET", `${path}/sharing`, undefined],
      ["POST", `${path}/collaborators`, { username: "alice" }],
      ["DELETE", `${path}/people/${bob.id}`, undefined],
      ["POST", "/api/playlist-shares", { playlist_id: list, allow_download: true, is_public: true, pin: null }],
    ] as const) {
      expect([method, p, (await siteCall(b(), method, p, { token: bob.token, body })).status]).toEqual([method, p, 404]);
    }

    expect((await siteCall(b(), "DELETE", `${path}/people/${bob.id}`, { token: alice.token })).status).toBe(200);
    expect((await siteCall(b(), "GET", `${path}/sharing`, { token: alice.token })).body.people).toEqual([]);
    expect((await siteCall(b(), "DELETE", `${path}/people/${bob.id}`, { token: alice.token })).status).toBe(404);
  });
});
