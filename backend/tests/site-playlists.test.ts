// Playlists at the web site's stand-in: making, renaming and removing them,
// covers, the profile's one playlist, items added, moved and removed by
// the people allowed to, saving a member's track, the owners' names, and
// the changes reaching the playlist's realtime channel.
import { afterEach, describe, expect, it } from "vitest";
import { createClient, type RealtimeChannel, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, siteForm, trackOf, type Answer } from "./site-fixture.js";
import { canEdit, moveItem } from "../src/site/playlists.js";

const ctx = useBackend();
const b = () => ctx.b;

async function playlistOf(token: string, name = "Mix"): Promise<string> {
  const r = await siteCall(b(), "POST", "/api/playlists", { token, body: { name } });
  expect(r.status).toBe(201);
  return (r.body.playlist as { id: string }).id;
}

async function member(playlistId: string, userId: string, role: string | null) {
  await sql(b(), `insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, $3)`, [playlistId, userId, role]);
}

const order = async (playlistId: string) =>
  (await sql<{ track_id: string; position: number }>(b(), `select track_id, position from public.playlist_tracks where playlist_id = $1 order by position`, [playlistId])).map(
    (r) => r.track_id,
  );

// The playlist's cover as the page uploads it.
function coverUpload(playlistId: string, token: string, bytes: Buffer, type: string, field = "cover"): Promise<Answer> {
  return siteForm(b(), `/api/playlists/${playlistId}/cover`, token, field, bytes, type);
}

describe("the editor rule", () => {
  it.each([
    ["the owner", { isOwner: true, role: undefined }, true],
    ["an editor", { isOwner: false, role: "editor" }, true],
    ["a collaborator row without a role", { isOwner: false, role: null }, true],
    ["a viewer", { isOwner: false, role: "viewer" }, false],
    ["a member without a collaborator row", { isOwner: false, role: undefined }, false],
  ])("%s", (_what, m, want) => expect(canEdit(m)).toBe(want));
});

describe("moving an item", () => {
  it.each([
    ["the first of three onto the third", ["a", "b", "c"], "a", 2, ["b", "c", "a"]],
    ["the last onto the first", ["a", "b", "c"], "c", 0, ["c", "a", "b"]],
    ["past the end", ["a", "b", "c"], "a", 9, ["b", "c", "a"]],
  ])("%s", (_what, ids, item, to, want) => expect(moveItem(ids, item, to)).toEqual(want));
});

describe("a playlist's life", () => {
  it("is made, listed, renamed and deleted by its owner; others see nothing of it", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const made = await siteCall(b(), "POST", "/api/playlists", { token: alice.token, body: { name: "  Road trip " } });
    expect(made.status).toBe(201);
    const playlist = made.body.playlist as Record<string, unknown>;
    expect(playlist).toMatchObject({ name: "Road trip", cover_art_path: null, user_id: alice.id, is_public: false, show_on_profile: false });
    expect(new Date(playlist.created_at as string).toISOString()).toBe(playlist.created_at);

    const list = await siteCall(b(), "GET", "/api/playlists", { token: alice.token });
    expect((list.body.playlists as { id: string }[]).map((p) => p.id)).toEqual([playlist.id]);
    expect((await siteCall(b(), "GET", "/api/playlists", { token: bob.token })).body.playlists).toEqual([]);

    for (const [method, path, body] of [
      ["PATCH", `/api/playlists/${playlist.id}`, { name: "Mine now" }],
      ["DELETE", `/api/playlists/${playlist.id}`, undefined],
    ] as const) {
      const r = await siteCall(b(), method, path, { token: bob.token, body });
      expect([method, r.status, r.body.code]).toEqual([method, 404, "not_found"]);
    }
    const renamed = await siteCall(b(), "PATCH", `/api/playlists/${playlist.id}`, { token: alice.token, body: { name: "Roadtrip" } });
    expect(renamed.status).toBe(200);
    expect((await sql(b(), `select name from public.playlists where id = $1`, [playlist.id]))[0]).toEqual({ name: "Roadtrip" });

    for (const [name, code] of [["", "invalid_name"], ["x".repeat(101), "invalid_name"]]) {
      const r = await siteCall(b(), "POST", "/api/playlists", { token: alice.token, body: { name } });
      expect([r.status, r.body.code, typeof r.body.error]).toEqual([400, code, "string"]);
    }
    const gone = await siteCall(b(), "DELETE", `/api/playlists/${playlist.id}`, { token: alice.token });
    expect(gone.body).toEqual({ deleted: true });
    expect(await sql(b(), `select id from public.playlists`)).toEqual([]);
  });

  it("lets a collaborator leave without touching the playlist", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const id = await playlistOf(alice.token);
    await member(id, bob.id, "viewer");
    const left = await siteCall(b(), "DELETE", `/api/playlists/${id}`, { token: bob.token });
    expect(left.body).toEqual({ left: true });
    expect(await sql(b(), `select id from public.playlists`)).toEqual([{ id }]);
    expect(await sql(b(), `select user_id from public.playlist_collaborators`)).toEqual([]);
  });

  it("keeps one playlist on the profile: showing another clears the first", async () => {
    const alice = await account(b(), "alice", "alice");
    const one = await playlistOf(alice.token, "One");
    const two = await playlistOf(alice.token, "Two");
    const first = await siteCall(b(), "POST", `/api/playlists/${one}/show-on-profile`, { token: alice.token, body: { show_on_profile: true } });
    expect(first.body).toEqual({ show_on_profile: true, others_cleared: false });
    const second = await siteCall(b(), "POST", `/api/playlists/${two}/show-on-profile`, { token: alice.token, body: { show_on_profile: true } });
    expect(second.body).toEqual({ show_on_profile: true, others_cleared: true });
    expect(await sql(b(), `select name from public.playlists where show_on_profile`)).toEqual([{ name: "Two" }]);
  });
});

describe("covers", () => {
  it("take a picture up to 8 MB under a new name each time, and go", async () => {
    const alice = await account(b(), "alice", "alice");
    const id = await playlistOf(alice.token);
    const png = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");
    const up = await coverUpload(id, alice.token, png, "image/png");
    expect(up.status).toBe(200);
    const first = up.body.cover_art_path as string;
    expect(first).toMatch(new RegExp(`^${alice.id}/playlists/${id}-[0-9a-f]{8}\\.png$`));
    const pub = await fetch(`${b().url}/storage/v1/object/public/covers/${first}`);
    expect([pub.status, Buffer.from(await pub.arrayBuffer()).equals(png)]).toEqual([200, true]);

    const exact = await coverUpload(id, alice.token, Buffer.alloc(8 * 1024 * 1024, 1), "image/jpeg");
    expect(exact.status).toBe(200);
    expect(exact.body.cover_art_path).not.toBe(first);
    // The replaced picture is gone.
    expect((await fetch(`${b().url}/storage/v1/object/public/covers/${first}`)).status).not.toBe(200);

    const cases: [string, Buffer, string, string, number, string][] = [
      ["one byte more than 8 MB", Buffer.alloc(8 * 1024 * 1024 + 1, 1), "image/jpeg", "cover", 413, "Image too large. Max 8 MB."],
      ["not a picture", Buffer.from("hello"), "text/plain", "cover", 400, "Cover must be an image."],
    ];
    for (const [what, bytes, type, field, status, error] of cases) {
      const r = await coverUpload(id, alice.token, bytes, type, field);
      expect([what, r.status, r.body.error]).toEqual([what, status, error]);
    }
    const bob = await account(b(), "bob", "bob");
    await member(id, bob.id, "editor");
    expect((await coverUpload(id, bob.token, png, "image/png")).status).toBe(403);

    const removed = await siteCall(b(), "DELETE", `/api/playlists/${id}/cover`, { token: alice.token });
    expect(removed.status).toBe(200);
    expect(await sql(b(), `select cover_art_path from public.playlists`)).toEqual([{ cover_art_path: null }]);
    expect(await sql(b(), `select name from storage.objects where bucket_id = 'covers'`)).toEqual([]);
  });
});

describe("items", () => {
  it("are added, moved and removed by the owner and editors, not by viewers", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const carol = await account(b(), "carol", "carol");
    const id = await playlistOf(alice.token);
    await member(id, bob.id, null);
    await member(id, carol.id, "viewer");
    const [t1, t2, t3] = [await trackOf(b(), alice.id, { title: "1" }), await trackOf(b(), alice.id, { title: "2" }), await trackOf(b(), alice.id, { title: "3" })];
    const bobs = await trackOf(b(), bob.id, { title: "B" });

    const added = await siteCall(b(), "POST", `/api/playlists/${id}/tracks`, { token: alice.token, body: { track_ids: [t3, t1, t2] } });
    expect([added.status, added.body.added]).toEqual([201, 3]);
    expect(await order(id)).toEqual([t3, t1, t2]);
    // Bob (a row without a role) adds his own track; again is a 409.
    expect((await siteCall(b(), "POST", `/api/playlists/${id}/tracks`, { token: bob.token, body: { track_id: bobs } })).status).toBe(201);
    expect((await siteCall(b(), "POST", `/api/playlists/${id}/tracks`, { token: bob.token, body: { track_id: bobs } })).status).toBe(409);
    // Another's track that the adder may not play is not found.
    expect((await siteCall(b(), "POST", `/api/playlists/${id}/tracks`, { token: alice.token, body: { track_ids: [bobs] } })).status).toBe(404);

    const moved = await siteCall(b(), "PATCH", `/api/playlists/${id}/tracks/${t3}`, { token: bob.token, body: { newIndex: 2 } });
    expect(moved.status).toBe(200);
    expect(await order(id)).toEqual([t1, t2, t3, bobs]);

    for (const [method, path, body] of [
      ["POST", `/api/playlists/${id}/tracks`, { track_id: t1 }],
      ["PATCH", `/api/playlists/${id}/tracks/${t1}`, { newIndex: 1 }],
      ["DELETE", `/api/playlists/${id}/tracks/${t1}`, undefined],
    ] as const) {
      const r = await siteCall(b(), method, path, { token: carol.token, body });
      expect([method, r.status, r.body.code]).toEqual([method, 403, "not_editor"]);
    }
    const removed = await siteCall(b(), "DELETE", `/api/playlists/${id}/tracks/${t2}`, { token: alice.token });
    expect(removed.body).toEqual({ removed: 1 });
    expect(await sql(b(), `select position from public.playlist_tracks where playlist_id = $1 order by position`, [id])).toEqual([
      { position: 0 },
      { position: 1 },
      { position: 2 },
    ]);
  });

  it("of a track standing twice: the dragged one moves, the one named is removed, and removing the track takes both", async () => {
    const alice = await account(b(), "alice", "alice");
    const id = await playlistOf(alice.token);
    const [a, x] = [await trackOf(b(), alice.id), await trackOf(b(), alice.id)];
    for (const [t, pos] of [[a, 0], [x, 1], [a, 2]] as const) {
      await sql(b(), `insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [id, t, pos]);
    }
    const rows = await sql<{ id: string }>(b(), `select id from public.playlist_tracks where playlist_id = $1 order by position`, [id]);
    // The second "a" (position 2) goes to the top.
    const r = await siteCall(b(), "PATCH", `/api/playlists/${id}/tracks/${a}`, { token: alice.token, body: { newIndex: 0, playlist_track_id: rows[2].id } });
    expect(r.status).toBe(200);
    expect((await sql<{ id: string }>(b(), `select id from public.playlist_tracks where playlist_id = $1 order by position`, [id])).map((r) => r.id)).toEqual([
      rows[2].id,
      rows[0].id,
      rows[1].id,
    ]);
    // The item named: only that one goes; an item of another track is not found.
    expect((await siteCall(b(), "DELETE", `/api/playlists/${id}/tracks/${x}`, { token: alice.token, body: { playlist_track_id: rows[0].id } })).status).toBe(404);
    expect((await siteCall(b(), "DELETE", `/api/playlists/${id}/tracks/${a}`, { token: alice.token, body: { playlist_track_id: rows[2].id } })).body).toEqual({ removed: 1 });
    expect(await order(id)).toEqual([a, x]);
    await sql(b(), `insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 2)`, [id, a]);
    expect((await siteCall(b(), "DELETE", `/api/playlists/${id}/tracks/${a}`, { token: alice.token })).body).toEqual({ removed: 2 });
    expect(await order(id)).toEqual([x]);
  });
});

describe("saving a member's track", () => {
  it("copies its file into the saver's library once, and refuses an encrypted track without a web copy", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const id = await playlistOf(alice.token);
    await member(id, bob.id, "viewer");
    const bytes = Buffer.from("RIFF....WAVEfmt plain bytes");
    const trackId = await trackOf(b(), alice.id, { title: "Shared" });
    const [{ storage_path }] = await sql<{ storage_path: string }>(b(), `select storage_path from public.tracks where id = $1`, [trackId]);
    const up = await fetch(`${b().url}/storage/v1/object/tracks/${storage_path}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${alice.token}`, apikey: b().anonKey, "Content-Type": "audio/wav" },
      body: bytes,
    });
    expect(up.status).toBe(200);
    const sealed = await trackOf(b(), alice.id, { encrypted: true });
    await siteCall(b(), "POST", `/api/playlists/${id}/tracks`, { token: alice.token, body: { track_ids: [trackId, sealed] } });

    const saved = await siteCall(b(), "POST", `/api/playlists/${id}/tracks/${trackId}/save-to-library`, { token: bob.token });
    expect(saved.status).toBe(201);
    const copy = saved.body.track_id as string;
    const [row] = await sql<{ user_id: string; title: string; source_track_id: string; storage_path: string }>(
      b(),
      `select user_id, title, source_track_id, storage_path from public.tracks where id = $1`,
      [copy],
    );
    expect(row).toMatchObject({ user_id: bob.id, title: "Shared", source_track_id: trackId });
    expect(row.storage_path.startsWith(`${bob.id}/`)).toBe(true);
    // Bob's own client reads the copy's bytes.
    const signed = await fetch(`${b().url}/storage/v1/object/sign/tracks/${row.storage_path}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${bob.token}`, apikey: b().anonKey, "Content-Type": "application/json" },
      body: JSON.stringify({ expiresIn: 60 }),
    });
    const { signedURL } = (await signed.json()) as { signedURL: string };
    expect(Buffer.from(await (await fetch(`${b().url}/storage/v1${signedURL}`)).arrayBuffer()).equals(bytes)).toBe(true);

    const again = await siteCall(b(), "POST", `/api/playlists/${id}/tracks/${trackId}/save-to-library`, { token: bob.token });
    expect(again.body).toEqual({ track_id: copy, already_saved: true });
    const refused = await siteCall(b(), "POST", `/api/playlists/${id}/tracks/${sealed}/save-to-library`, { token: bob.token });
    expect([refused.status, refused.body.code]).toEqual([400, "encrypted"]);
  });
});

describe("owners' names", () => {
  it("are told for the playlists the caller may see, and only those", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    await sql(b(), `update public.profiles set display_name = 'Alice A', is_public = true where id = $1`, [alice.id]);
    const shared = await playlistOf(alice.token, "Shared");
    const hidden = await playlistOf(alice.token, "Hidden");
    await member(shared, bob.id, "viewer");
    const r = await siteCall(b(), "GET", `/api/playlist-owners?ids=${shared},${hidden},nonsense`, { token: bob.token });
    expect(r.body).toEqual({ owners: { [shared]: { username: "alice", display_name: "Alice A", avatar_path: null } } });
  });
});

describe("the playlist's channel", () => {
  const opened: SupabaseClient[] = [];
  afterEach(async () => {
    for (const c of opened.splice(0)) {
      await c.removeAllChannels();
      c.realtime.disconnect();
    }
  });

  function subscribed(ch: RealtimeChannel): Promise<void> {
    return new Promise((resolve, reject) => {
      ch.subscribe((status, err) => {
        if (status === "SUBSCRIBED") resolve();
        else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
      });
    });
  }

  it("brings a member every change the site makes to the playlist and its items, and a stranger none", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const eve = await account(b(), "eve", "eve");
    const id = await playlistOf(alice.token);
    await member(id, bob.id, "editor");
    const track = await trackOf(b(), alice.id);
    const seen: Record<string, { type: string; table: string }[]> = { bob: [], eve: [] };
    for (const [who, token] of [["bob", bob.token], ["eve", eve.token]] as const) {
      const c = createClient(b().url, b().anonKey, { accessToken: async () => token, realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket } });
      await c.realtime.setAuth(token);
      opened.push(c);
      await subscribed(
        c
          .channel(`playlist:${id}`)
          .on("postgres_changes", { event: "*", schema: "public", table: "playlist_tracks", filter: `playlist_id=eq.${id}` }, (p) =>
            void seen[who].push({ type: p.eventType, table: p.table }),
          )
          .on("postgres_changes", { event: "*", schema: "public", table: "playlists", filter: `id=eq.${id}` }, (p) => void seen[who].push({ type: p.eventType, table: p.table })),
      );
    }
    await siteCall(b(), "POST", `/api/playlists/${id}/tracks`, { token: alice.token, body: { track_ids: [track] } });
    await siteCall(b(), "PATCH", `/api/playlists/${id}`, { token: alice.token, body: { name: "Renamed" } });
    await siteCall(b(), "DELETE", `/api/playlists/${id}/tracks/${track}`, { token: alice.token });
    const want = [
      { type: "INSERT", table: "playlist_tracks" },
      { type: "UPDATE", table: "playlists" },
      { type: "DELETE", table: "playlist_tracks" },
    ];
    await expect.poll(() => seen.bob, { timeout: 10_000 }).toEqual(want);
    // Eve's socket got the same commits in the same order, and none passed her policies.
    expect(seen.eve).toEqual([]);
  });
});

describe("a creating request sent again with its key", () => {
  // The page's retry after an answer lost on the way: the same key finds the
  // playlist or link the first attempt made.
  it("answers the row the first attempt made, for its own user only", async () => {
    const alice = await account(b(), "keyalice");
    const bob = await account(b(), "keybob");
    const key = "0b8f3c1e-2a4d-4e6f-8a9b-1c2d3e4f5a6b";
    const make = (token: string, body: Record<string, unknown>) => siteCall(b(), "POST", "/api/playlists", { token, body });

    const first = await make(alice.token, { name: "Road trip", request_key: key });
    const again = await make(alice.token, { name: "Road trip", request_key: key.toUpperCase() });
    expect([first.status, again.status]).toEqual([201, 200]);
    expect(again.body.playlist).toEqual(first.body.playlist);
    // Another user's key of the same text, and no key at all, make their own.
    expect((await make(bob.token, { name: "Road trip", request_key: key })).status).toBe(201);
    expect((await make(alice.token, { name: "Road trip" })).status).toBe(201);
    expect((await make(alice.token, { name: "Road trip" })).status).toBe(201);
    expect((await make(alice.token, { name: "Road trip", request_key: "not-a-key" })).status).toBe(400);
    const counts = await sql<{ user_id: string; n: number }>(b(), `select user_id, count(*)::int as n from public.playlists where name = 'Road trip' group by user_id order by n`);
    expect(counts.map((c) => [c.user_id, c.n])).toEqual([[bob.id, 1], [alice.id, 3]]);

    const track = await trackOf(b(), alice.id, { title: "Keyed" });
    const link = (body: Record<string, unknown>) =>
      siteCall(b(), "POST", "/api/shares", {
        token: alice.token,
        body: { expires_in: null, access_code: null, label: "For Bob", whitelist: null, username_whitelist: null, allow_download: true, is_private: false, track_id: track, allow_feedback: false, ...body },
      });
    const l1 = await link({ request_key: key });
    const l2 = await link({ request_key: key });
    expect([l1.status, l2.status]).toEqual([201, 200]);
    expect(l2.body).toEqual(l1.body);
    expect((await link({ request_key: "1b8f3c1e-2a4d-4e6f-8a9b-1c2d3e4f5a6b" })).status).toBe(201);
    const links = await sql<{ n: number }>(b(), `select count(*)::int as n from public.track_share_links where track_id = $1`, [track]);
    expect(links[0].n).toBe(2);
  });
});
