// Links in and out at the web site's stand-in: the notifications and the
// answers given from them, opening a track's or a playlist's share link
// (preview, access with a PIN or by the owner's approval, saving into the
// library) and the owner's list of links.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { createClient, type RealtimeChannel } from "@supabase/supabase-js";
import WebSocket from "ws";
import { objectPath } from "../src/storage/names.js";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;

type Row = Record<string, unknown>;

const as = (token: string) =>
  createClient(b().url, b().anonKey, { accessToken: async () => token, realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket } });

// A plain track of `userId` whose file is really stored.
async function storedTrack(token: string, userId: string, title: string, bytes: Buffer) {
  const c = as(token);
  const id = (await sql<{ id: string }>(b(), `select gen_random_uuid() as id`))[0].id;
  const name = `${userId}/${id}.mp3`;
  const up = await c.storage.from("tracks").upload(name, new Blob([new Uint8Array(bytes)], { type: "audio/mpeg" }));
  expect(up.error).toBeNull();
  await sql(b(), `insert into public.tracks (id, user_id, title, artist, file_size, storage_path, format) values ($1, $2, $3, 'Ann', $4, $5, 'MP3')`, [
    id,
    userId,
    title,
    bytes.length,
    name,
  ]);
  return id;
}

async function trackLink(token: string, trackId: string, extra: Row = {}) {
  const r = await siteCall(b(), "POST", "/api/shares", {
    token,
    body: {
      expires_in: null, access_code: null, label: null, whitelist: null, username_whitelist: null,
      allow_download: true, is_private: true, track_id: trackId, allow_feedback: false, ...extra,
    },
  });
  expect(r.status).toBe(201);
  return r.body.token as string;
}

async function playlistWith(userId: string, name: string, tracks: string[]) {
  const id = (await sql<{ id: string }>(b(), `insert into public.playlists (user_id, name) values ($1, $2) returning id`, [userId, name]))[0].id;
  for (const [i, t] of tracks.entries()) await sql(b(), `insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [id, t, i]);
  return id;
}

const notificationsOf = async (token: string) => (await siteCall(b(), "GET", "/api/notifications", { token })).body.notifications as Row[];

describe("notifications", () => {
  it("are listed newest first for their user only, and marked read by id or all at once", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const add = (user: string, title: string, minutesAgo: number) =>
      sql<{ id: string }>(b(), `insert into public.notifications (user_id, type, title, created_at) values ($1, 'share_opened', $2, now() - $3 * interval '1 minute') returning id`, [
        user,
        title,
        minutesAgo,
      ]).then((r) => r[0].id);
    const older = await add(alice.id, "older", 10);
    const newer = await add(alice.id, "newer", 1);
    await add(bob.id, "bob's", 0);

    const list = await notificationsOf(alice.token);
    expect(list.map((n) => n.title)).toEqual(["newer", "older"]);
    expect(list[0]).toEqual({ id: newer, type: "share_opened", title: "newer", body: "", created_at: expect.any(String), read: false, metadata: {} });

    // Another user's id changes nothing of theirs.
    const bobsId = (await notificationsOf(bob.token))[0].id;
    const some = await siteCall(b(), "POST", "/api/notifications", { token: alice.token, body: { ids: [older, bobsId] } });
    expect(some).toEqual({ status: 200, body: { updated: 1 } });
    expect((await notificationsOf(alice.token)).map((n) => n.read)).toEqual([false, true]);
    expect((await notificationsOf(bob.token))[0].read).toBe(false);

    // No body at all: every one of the caller's.
    const all = await siteCall(b(), "POST", "/api/notifications", { token: alice.token });
    expect(all).toEqual({ status: 200, body: { updated: 1 } });
    expect((await notificationsOf(alice.token)).map((n) => n.read)).toEqual([true, true]);

    for (const [what, body] of [["ids that are not ids", { ids: ["x"] }], ["no list", { all: true }]] as const) {
      expect((await siteCall(b(), "POST", "/api/notifications", { token: alice.token, body })).status, what).toBe(400);
    }
    expect((await siteCall(b(), "GET", "/api/notifications")).status).toBe(401);
  });

  it("accept or decline a track shared with the user, and save a shared playlist as the user's own", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const t1 = await trackOf(b(), alice.id, { encrypted: true, title: "One" });
    const t2 = await trackOf(b(), alice.id, { encrypted: true, title: "Two" });
    const share = async (t: string) => {
      const id = (await sql<{ id: string }>(b(), `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) values ($1, $2, $3) returning id`, [t, alice.id, bob.id]))[0].id;
      const n = (await sql<{ id: string }>(b(), `insert into public.notifications (user_id, type, title, metadata) values ($1, 'track_shared', 'shared', $2::jsonb) returning id`, [bob.id, JSON.stringify({ track_share_id: id })]))[0].id;
      return { id, n };
    };
    const s1 = await share(t1);
    const s2 = await share(t2);
    expect(await siteCall(b(), "POST", `/api/track-shares/${s1.id}`, { token: alice.token, body: { action: "accept", notification_id: s1.n } })).toMatchObject({ status: 404 });
    expect(await siteCall(b(), "POST", `/api/track-shares/${s1.id}`, { token: bob.token, body: { action: "accept", notification_id: s1.n } })).toEqual({ status: 200, body: { status: "accepted" } });
    expect(await siteCall(b(), "POST", `/api/track-shares/${s2.id}`, { token: bob.token, body: { action: "decline", notification_id: s2.n } })).toEqual({ status: 200, body: { status: "declined" } });
    expect(await siteCall(b(), "POST", `/api/track-shares/${s2.id}`, { token: bob.token, body: { action: "accept" } })).toMatchObject({ status: 409 });
    expect(await sql(b(), `select track_id, status from public.track_user_shares order by status`)).toEqual([
      { track_id: t1, status: "accepted" },
      { track_id: t2, status: "declined" },
    ]);
    expect((await notificationsOf(bob.token)).every((n) => n.read)).toBe(true);

    const playlist = await playlistWith(alice.id, "Road trip", [t2, t1]);
    expect((await siteCall(b(), "POST", `/api/playlists/${playlist}/save`, { token: bob.token })).status).toBe(404);
    await sql(b(), `insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [playlist, bob.id]);
    // Alice's encrypted tracks go in only as Bob's own encrypted copies:
    // the first save makes nothing and names the tracks to copy.
    const refused = await siteCall(b(), "POST", `/api/playlists/${playlist}/save`, { token: bob.token });
    expect([refused.status, refused.body.code, (refused.body.tracks as Row[]).map((t) => [t.id, t.title])]).toEqual([409, "own_copies_needed", [[t2, "Two"], [t1, "One"]]]);
    expect(await sql(b(), `select id from public.playlists where user_id = $1`, [bob.id])).toEqual([]);
    const copies = [];
    for (const t of [t1, t2]) {
      const [{ id }] = await sql<{ id: string }>(
        b(),
        `insert into public.tracks (user_id, title, file_size, storage_path, encryption_version, source_track_id)
         values ($1::uuid, 'copy', 1000, $1::text || '/' || gen_random_uuid() || '.svxe', 1, $2) returning id`,
        [bob.id, t],
      );
      copies.push(id);
    }
    const saved = await siteCall(b(), "POST", `/api/playlists/${playlist}/save`, { token: bob.token });
    expect(saved.status).toBe(201);
    expect(await sql(b(), `select p.user_id, p.name, pt.track_id, pt.position from public.playlists p join public.playlist_tracks pt on pt.playlist_id = p.id where p.id = $1 order by pt.position`, [saved.body.playlist_id])).toEqual([
      { user_id: bob.id, name: "Road trip", track_id: copies[1], position: 0 },
      { user_id: bob.id, name: "Road trip", track_id: copies[0], position: 1 },
    ]);
    expect((await siteCall(b(), "POST", `/api/playlists/${playlist}/save`, { token: alice.token })).status).toBe(409);
  });
});

describe("a track's share link opened in the app", () => {
  it("needs the right PIN, then plays and saves a copy of the file into the visitor's library", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const bytes = Buffer.from("ID3 not really an mp3 but bytes all the same");
    const track = await storedTrack(alice.token, alice.id, "Morning", bytes);
    const token = await trackLink(alice.token, track, { access_code: "4321" });
    const base = `/api/shares/${token}`;

    expect(await siteCall(b(), "GET", base, { token: bob.token })).toEqual({
      status: 200,
      body: { track: { title: "Morning", artist: "Ann", cover_art_path: null }, is_private: true, has_pin: true },
    });
    expect(await siteCall(b(), "POST", `${base}/save`, { token: bob.token, body: {} })).toMatchObject({ status: 403, body: { code: "access_required" } });
    expect(await siteCall(b(), "POST", `${base}/request-access`, { token: bob.token, body: { access_code: "1234" } })).toMatchObject({
      status: 403,
      body: { error: "That PIN isn't right.", code: "wrong_pin" },
    });
    expect(await siteCall(b(), "POST", `${base}/request-access`, { token: bob.token, body: { access_code: "4321" } })).toEqual({ status: 200, body: { status: "approved" } });
    expect((await siteCall(b(), "GET", base, { token: bob.token })).body.track).toMatchObject({ storage_path: `${alice.id}/${track}.mp3` });
    expect((await siteCall(b(), "GET", `${base}/request-access`, { token: bob.token })).body).toEqual({ status: "approved" });

    const saved = await siteCall(b(), "POST", `${base}/save`, { token: bob.token, body: {} });
    expect(saved.status).toBe(201);
    const copy = (await sql<{ user_id: string; title: string; storage_path: string; source_track_id: string }>(b(), `select user_id, title, storage_path, source_track_id from public.tracks where id = $1`, [saved.body.track_id]))[0];
    expect(copy).toEqual({ user_id: bob.id, title: "Morning", storage_path: `${bob.id}/${saved.body.track_id}.mp3`, source_track_id: track });
    expect(readFileSync(objectPath(b().services.config.storageDir, "tracks", copy.storage_path))).toEqual(bytes);
    // The copy is the visitor's own: it signs with the visitor's rights.
    const asBob = as(bob.token);
    const signed = await asBob.storage.from("tracks").createSignedUrl(copy.storage_path, 60);
    expect(signed.error).toBeNull();
    expect(Buffer.from(await (await fetch(signed.data!.signedUrl)).arrayBuffer())).toEqual(bytes);

    expect(await siteCall(b(), "POST", `${base}/save`, { token: bob.token, body: {} })).toEqual({ status: 200, body: { track_id: saved.body.track_id, already_saved: true } });
    expect(Number((await sql<{ n: string }>(b(), `select view_count as n from public.track_share_links where token = $1`, [token]))[0].n)).toBe(2);
  });

  it("without a PIN asks the owner, who is told live and approves or denies once", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const carol = await account(b(), "carol", "carol");
    const track = await trackOf(b(), alice.id, { title: "Evening" });
    const token = await trackLink(alice.token, track);
    const base = `/api/shares/${token}`;

    const live: Row[] = [];
    const owner = as(alice.token);
    await owner.realtime.setAuth(alice.token);
    const ch: RealtimeChannel = owner
      .channel(`notifications:${alice.id}`)
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "notifications", filter: `user_id=eq.${alice.id}` }, (p) => void live.push(p.new as Row));
    await new Promise<void>((resolve, reject) => ch.subscribe((s, err) => (s === "SUBSCRIBED" ? resolve() : s === "CHANNEL_ERROR" ? reject(err) : undefined)));

    try {
      expect((await siteCall(b(), "GET", `${base}/request-access`, { token: bob.token })).body).toEqual({ status: "none" });
      expect(await siteCall(b(), "POST", `${base}/request-access`, { token: bob.token, body: {} })).toEqual({ status: 201, body: { status: "pending" } });
      // Asking again while it waits makes no second request.
      expect(await siteCall(b(), "POST", `${base}/request-access`, { token: bob.token, body: {} })).toEqual({ status: 200, body: { status: "pending" } });
      expect(await siteCall(b(), "POST", `${base}/request-access`, { token: carol.token, body: {} })).toEqual({ status: 201, body: { status: "pending" } });
      await expect.poll(() => live.length, { timeout: 10_000 }).toBe(2);
      const [n] = live;
      expect(n).toMatchObject({ type: "access_request", title: '@bob asked to listen to "Evening"', user_id: alice.id, read: false });
      const meta = n.metadata as Row;
      expect(meta).toEqual({ object_type: "track", share_token: token, access_request_id: expect.any(String), requester_avatar_url: null });

      const answer = (who: { token: string }, id: unknown, action: string, notification?: unknown) =>
        siteCall(b(), "POST", `${base}/approve-request`, { token: who.token, body: { request_id: id, action, notification_id: notification } });
      expect((await answer(bob, meta.access_request_id, "approve")).status).toBe(404);
      expect((await answer(alice, meta.access_request_id, "maybe")).status).toBe(400);
      expect(await answer(alice, meta.access_request_id, "approve", n.id)).toEqual({ status: 200, body: { status: "approved" } });
      expect((await answer(alice, meta.access_request_id, "deny", n.id)).status).toBe(409);
      const carolsRequest = (live[1].metadata as Row).access_request_id;
      expect(await answer(alice, carolsRequest, "deny", live[1].id)).toEqual({ status: 200, body: { status: "denied" } });

      expect((await siteCall(b(), "GET", `${base}/request-access`, { token: bob.token })).body).toEqual({ status: "approved" });
      expect((await siteCall(b(), "GET", `${base}/request-access`, { token: carol.token })).body).toEqual({ status: "denied" });
      expect((await siteCall(b(), "POST", `${base}/save`, { token: carol.token, body: {} })).status).toBe(403);
      expect((await notificationsOf(alice.token)).map((x) => [x.type, x.read])).toEqual([
        ["access_request", true],
        ["access_request", true],
      ]);
      expect((await notificationsOf(bob.token)).map((x) => [x.type, x.title, x.body, x.metadata])).toEqual([
        ["access_approved", "@alice approved your request", "Evening", { object_type: "track", share_token: token, encrypted: false }],
      ]);
      expect((await notificationsOf(carol.token)).map((x) => x.type)).toEqual(["access_denied"]);
    } finally {
      await owner.removeAllChannels();
    }
  });

  it("shares an encrypted track instead of copying it, and refuses expired and unknown links", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const track = await trackOf(b(), alice.id, { encrypted: true, webCopy: true });
    const token = await trackLink(alice.token, track, { is_private: false });
    expect((await siteCall(b(), "GET", `/api/shares/${token}`, { token: bob.token })).body).toEqual({
      track: { title: "Song", artist: null, cover_art_path: null, storage_path: `${alice.id}/web/x.mp3` },
      is_private: false,
      has_pin: false,
    });
    expect(await siteCall(b(), "POST", `/api/shares/${token}/save`, { token: bob.token, body: {} })).toMatchObject({ status: 409, body: { code: "encrypted" } });
    expect(await sql(b(), `select recipient_user_id, status from public.track_user_shares where track_id = $1`, [track])).toEqual([{ recipient_user_id: bob.id, status: "accepted" }]);

    await sql(b(), `update public.track_share_links set expires_at = now() - interval '1 second' where token = $1`, [token]);
    expect(await siteCall(b(), "GET", `/api/shares/${token}`, { token: bob.token })).toMatchObject({ status: 410, body: { error: "This link has expired." } });
    expect((await siteCall(b(), "GET", `/api/shares/nothing-like-a-token`, { token: bob.token })).status).toBe(404);
  });
});

describe("a playlist's share link opened in the app", () => {
  it("shows the playlist, and once the owner approves saves a copy of it", async () => {
    const alice = await account(b(), "alice", "alice");
    await sql(b(), `update public.profiles set display_name = 'Alice A.', is_public = true where id = $1`, [alice.id]);
    const bob = await account(b(), "bob", "bob");
    const t = await storedTrack(alice.token, alice.id, "Only", Buffer.from("only bytes"));
    const playlist = await playlistWith(alice.id, "Solo", [t]);
    const made = await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: playlist, allow_download: false, is_public: false, pin: null } });
    const token = (made.body.share as { url: string }).url.split("/").pop()!;
    const base = `/api/playlist-shares/${token}`;

    expect(await siteCall(b(), "GET", base, { token: bob.token })).toEqual({
      status: 200,
      body: {
        playlist: { id: playlist, name: "Solo", owner: { display_name: "Alice A.", username: "alice" }, track_count: 1, cover_art_path: null },
        tracks: [{}],
        is_private: true,
        has_pin: false,
      },
    });
    expect((await siteCall(b(), "POST", `${base}/save`, { token: bob.token, body: {} })).status).toBe(403);
    expect((await siteCall(b(), "POST", `${base}/request-access`, { token: bob.token, body: {} })).body).toEqual({ status: "pending" });
    const request = (await notificationsOf(alice.token))[0];
    expect(request).toMatchObject({ type: "access_request", metadata: { object_type: "playlist", playlist_share_token: token } });
    expect((await siteCall(b(), "POST", `${base}/approve-request`, { token: alice.token, body: { request_id: (request.metadata as Row).access_request_id, action: "approve", notification_id: request.id } })).body).toEqual({ status: "approved" });

    expect((await siteCall(b(), "GET", base, { token: bob.token })).body.tracks).toEqual([{ storage_path: expect.stringMatching(/\.mp3$/) }]);
    const saved = await siteCall(b(), "POST", `${base}/save`, { token: bob.token, body: {} });
    expect(saved.status).toBe(201);
    expect(await sql(b(), `select user_id, name from public.playlists where id = $1`, [saved.body.playlist_id])).toEqual([{ user_id: bob.id, name: "Solo" }]);
    // The copy holds a copy of the file in bob's library, which stays his
    // whatever becomes of the link.
    expect(
      await sql(b(), `select t.user_id, t.source_track_id from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where pt.playlist_id = $1`, [saved.body.playlist_id]),
    ).toEqual([{ user_id: bob.id, source_track_id: t }]);
    expect((await notificationsOf(bob.token))[0]).toMatchObject({ type: "access_approved", metadata: { object_type: "playlist", playlist_share_token: token, encrypted: false } });
  });
});

describe("the owner's list of links", () => {
  it("holds track and playlist links with their counters and invitations, newest first", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const track = await trackOf(b(), alice.id, { title: "Tune" });
    const token = await trackLink(alice.token, track, { label: "For Bob", access_code: "1111", expires_in: "7d" });
    const shareId = (await sql<{ id: string }>(b(), `select id from public.track_share_links where token = $1`, [token]))[0].id;
    await siteCall(b(), "POST", "/api/invites", { token: alice.token, body: { share_id: shareId, emails: ["bob@example.com"] } });
    await sql(b(), `update public.track_share_links set created_at = now() - interval '1 hour' where token = $1`, [token]);
    const playlist = await playlistWith(alice.id, "Mix", []);
    await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: playlist, allow_download: false, is_public: true, pin: null } });

    const mine = await siteCall(b(), "GET", "/api/shares/mine", { token: alice.token });
    expect(mine.status).toBe(200);
    const [p, tr] = mine.body.shares as Row[];
    expect(p).toMatchObject({ id: playlist, kind: "playlist", object_id: playlist, label: "", title: "Mix", cover: "", has_pin: false, expires_at: null, play_count: 0, download_count: 0, invites: [] });
    expect(tr).toMatchObject({ kind: "track", token, object_id: track, label: "For Bob", title: "Tune", has_pin: true, view_count: 0, expires_at: expect.any(String), invites: [{ email: "bob@example.com", opened_at: null }] });
    expect((await siteCall(b(), "GET", "/api/shares/mine", { token: bob.token })).body).toEqual({ shares: [] });
  });
});

describe("the updater's manifest", () => {
  it("is published by the release process in the public downloads bucket and read by anyone, and no user writes there", async () => {
    const manifest = { version: "0.1.9", notes: "Fixes", pub_date: "2025-01-02T03:04:05Z", platforms: { "linux-x86_64": { url: "https://x/sonvex-0.1.9", signature: "c2ln" } } };
    const release = as(b().serviceKey);
    const up = await release.storage.from("downloads").upload("desktop/latest.json", new Blob([JSON.stringify(manifest)], { type: "application/json" }), { upsert: true });
    expect(up.error).toBeNull();

    // What the updater asks for: no key, no token.
    const r = await fetch(`${b().url}/storage/v1/object/public/downloads/desktop/latest.json`);
    expect(r.status).toBe(200);
    expect(r.headers.get("content-type")).toContain("application/json");
    expect(await r.json()).toEqual(manifest);

    const alice = await account(b(), "alice");
    const forged = await as(alice.token).storage.from("downloads").upload("desktop/latest.json", new Blob(["{}"]), { upsert: true });
    expect(forged.error).not.toBeNull();
    expect(await (await fetch(`${b().url}/storage/v1/object/public/downloads/desktop/latest.json`)).json()).toEqual(manifest);
  });
});
