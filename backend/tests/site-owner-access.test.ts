// Access to a track stays its owner's to give, tried as ordinary accounts
// with supabase-js and the site's routes: a listener cannot pass another
// user's encrypted track on by reference (adding it to a playlist, saving a
// copy of its playlist), saved copies hold the saver's own tracks, and when
// the owner ends a decision (removes a member, stops a share, deletes a
// link) that person's access and key grant end with it. After each attempt
// the test looks at what the others can still read or are owed.
import { randomUUID } from "node:crypto";
import { describe, expect, it } from "vitest";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { sql, useBackend } from "./harness.js";
import { publishKey } from "./schema-fixtures.js";
import { account, siteCall } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;

type Row = Record<string, unknown>;
type Person = Awaited<ReturnType<typeof account>> & { c: SupabaseClient };

async function person(name: string): Promise<Person> {
  const a = await account(b(), name, name);
  await publishKey(b(), a.id);
  const c = createClient(b().url, b().anonKey, { accessToken: async () => a.token, realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket } });
  return { ...a, c };
}

// A track of `owner` as an upload leaves it (encrypted: the key columns
// set), with its file stored by the owner's own client.
async function trackOf(owner: Person, title: string, encrypted: boolean) {
  const id = randomUUID();
  const path = `${owner.id}/${id}.${encrypted ? "svxe" : "mp3"}`;
  const bytes = Buffer.from(`${title} bytes`);
  const up = await owner.c.storage.from("tracks").upload(path, new Blob([new Uint8Array(bytes)], { type: encrypted ? "application/octet-stream" : "audio/mpeg" }));
  expect(up.error).toBeNull();
  await sql(
    b(),
    `insert into public.tracks (id, user_id, title, format, file_size, storage_path, encryption_version, key_id, file_id, wrapped_file_key)
     values ($1, $2, $3, 'MP3', $4, $5, $6, $7, $8, $9)`,
    [id, owner.id, title, bytes.length, path, encrypted ? 1 : null, encrypted ? randomUUID() : null, encrypted ? randomUUID() : null, encrypted ? "d3JhcHBlZA==" : null],
  );
  return { id, path, bytes };
}

// The own encrypted copy the app makes of another user's track (its row;
// the upload itself is the native side's).
async function ownCopy(saver: Person, sourceId: string): Promise<string> {
  const id = randomUUID();
  const r = await saver.c.from("tracks").insert({
    id,
    user_id: saver.id,
    title: "my copy",
    file_size: 10,
    storage_path: `${saver.id}/${id}.svxe`,
    encryption_version: 1,
    key_id: randomUUID(),
    file_id: randomUUID(),
    wrapped_file_key: "d3JhcHBlZA==",
    source_track_id: sourceId,
  });
  expect(r.error).toBeNull();
  return id;
}

async function playlistOf(owner: Person, name: string, trackIds: string[]): Promise<string> {
  const made = await siteCall(b(), "POST", "/api/playlists", { token: owner.token, body: { name } });
  const id = (made.body.playlist as { id: string }).id;
  if (trackIds.length > 0) expect((await siteCall(b(), "POST", `/api/playlists/${id}/tracks`, { token: owner.token, body: { track_ids: trackIds } })).status).toBe(201);
  return id;
}

const join = async (owner: Person, playlistId: string, who: Person) =>
  expect((await siteCall(b(), "POST", `/api/playlists/${playlistId}/collaborators`, { token: owner.token, body: { username: who.email.split("@")[0] } })).status).toBe(201);

// The owner shares the track by username and the person accepts.
async function shareWith(owner: Person, trackId: string, who: Person) {
  expect((await siteCall(b(), "POST", `/api/tracks/${trackId}/people`, { token: owner.token, body: { username: who.email.split("@")[0] } })).status).toBe(201);
  const [{ id }] = await sql<{ id: string }>(b(), `select id from public.track_user_shares where track_id = $1 and recipient_user_id = $2`, [trackId, who.id]);
  expect((await siteCall(b(), "POST", `/api/track-shares/${id}`, { token: who.token, body: { action: "accept" } })).status).toBe(200);
}

const names = (people: Person[], ids: unknown[]) => ids.map((id) => people.find((p) => p.id === id)?.email.split("@")[0] ?? String(id)).sort();

// Whom the owner's grant pass is told to wrap a key for.
async function owed(owner: Person, people: Person[]) {
  const r = await owner.c.rpc("missing_track_key_grants");
  expect(r.error).toBeNull();
  return names(people, (r.data as Row[]).map((m) => m.recipient_user_id));
}

// The owner's grant pass as the page runs it: every owed grant upserted.
async function grantPass(owner: Person) {
  const r = await owner.c.rpc("missing_track_key_grants");
  const rows = (r.data as Row[]).map((m) => ({
    track_id: m.track_id,
    file_id: m.file_id,
    recipient_user_id: m.recipient_user_id,
    recipient_key_id: m.recipient_key_id,
    wrapped_key: "c2VhbGVk",
    granter_user_id: owner.id,
  }));
  return owner.c.from("track_key_grants").upsert(rows, { onConflict: "track_id,recipient_user_id" });
}

// What `who` reaches of a track: its row, a signed URL of its file, its
// grant, a recorded play.
async function reach(who: Person, t: { id: string; path: string }) {
  const row = await who.c.rpc("get_accessible_tracks", { p_track_ids: [t.id] });
  const signed = await who.c.storage.from("tracks").createSignedUrl(t.path, 60);
  const grant = await who.c.from("track_key_grants").select("track_id").eq("track_id", t.id);
  const play = await who.c.from("user_play_events").insert({ user_id: who.id, track_id: t.id });
  const got: string[] = [];
  if ((row.data as Row[] | null)?.length) got.push("row");
  if (signed.data?.signedUrl) got.push("file");
  if ((grant.data as Row[] | null)?.length) got.push("grant");
  if (!play.error) got.push("play");
  return got.join(" ");
}

describe("another user's encrypted track", () => {
  it("is not passed on by reference: adding it or saving its playlist is refused, and nobody new is owed its key", async () => {
    const [alice, bob, carol, dave] = [await person("alice"), await person("bob"), await person("carol"), await person("dave")];
    const everyone = [alice, bob, carol, dave];
    const t = await trackOf(alice, "Secret", true);
    const p = await playlistOf(alice, "Mine", [t.id]);
    await join(alice, p, bob); // a listen-only member
    await shareWith(alice, t.id, carol);
    expect(await owed(alice, everyone)).toEqual(["bob", "carol"]);

    // Each of them puts it into a playlist of their own, with dave in it.
    for (const listener of [bob, carol]) {
      const q = await playlistOf(listener, "Passed on", []);
      await join(listener, q, dave);
      const added = await siteCall(b(), "POST", `/api/playlists/${q}/tracks`, { token: listener.token, body: { track_id: t.id, source_playlist_id: p } });
      expect([added.status, added.body.code]).toEqual([400, "encrypted"]);
      expect(added.body.error).toMatch(/only as your own encrypted copy/);
      expect((await listener.c.rpc("get_playlist_tracks", { p_playlist_id: q })).data).toEqual([]);
    }
    // bob saves a copy of alice's playlist: nothing is made until he has
    // his own encrypted copy, which the answer asks for.
    const saved = await siteCall(b(), "POST", `/api/playlists/${p}/save`, { token: bob.token });
    expect([saved.status, saved.body.code, (saved.body.tracks as Row[]).map((x) => x.id)]).toEqual([409, "own_copies_needed", [t.id]]);
    expect((await bob.c.from("playlists").select("id").eq("user_id", bob.id)).data).toHaveLength(1); // "Passed on" only

    expect(await reach(dave, t)).toBe("");
    expect(await owed(alice, everyone)).toEqual(["bob", "carol"]);
    // A grant for dave would not be stored even if alice's device tried.
    const forDave = await alice.c.from("track_key_grants").insert({
      track_id: t.id, file_id: randomUUID(), recipient_user_id: dave.id, recipient_key_id: randomUUID(), wrapped_key: "c2VhbGVk", granter_user_id: alice.id,
    });
    expect(forDave.error?.code).toBe("42501");
  });

  it("goes into a playlist link's saved copy as the visitor's own encrypted copy, beside copies of the owner's plain files", async () => {
    const [alice, erin] = [await person("alice"), await person("erin")];
    const t = await trackOf(alice, "Secret", true);
    const s = await trackOf(alice, "Plain", false);
    const p = await playlistOf(alice, "Public", [t.id, s.id]);
    const made = await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: p, allow_download: true, is_public: true, pin: null } });
    const base = `/api/playlist-shares/${(made.body.share as { url: string }).url.split("/").pop()}`;

    const first = await siteCall(b(), "POST", `${base}/save`, { token: erin.token, body: {} });
    expect([first.status, first.body.code, (first.body.tracks as Row[]).map((x) => [x.id, x.title, x.format])]).toEqual([409, "own_copies_needed", [[t.id, "Secret", "MP3"]]]);
    // The visitor of the public link is owed the key for her copy.
    expect(await owed(alice, [alice, erin])).toEqual(["erin"]);
    expect((await grantPass(alice)).error).toBeNull();
    expect(await reach(erin, t)).toBe("row file grant play");

    const copy = await ownCopy(erin, t.id);
    const second = await siteCall(b(), "POST", `${base}/save`, { token: erin.token, body: {} });
    expect(second.status).toBe(201);
    const items = (await erin.c.rpc("get_playlist_tracks", { p_playlist_id: second.body.playlist_id })).data as Row[];
    expect(items.map((i) => i.track_user_id)).toEqual([erin.id, erin.id]);
    expect(items[0].track_id).toBe(copy);
    const [plain] = await sql<{ source_track_id: string; storage_path: string }>(b(), `select source_track_id, storage_path from public.tracks where id = $1`, [items[1].track_id]);
    expect(plain.source_track_id).toBe(s.id);
    const file = await erin.c.storage.from("tracks").download(plain.storage_path);
    expect(Buffer.from(await file.data!.arrayBuffer()).equals(s.bytes)).toBe(true);

    // Deleting the link takes back what it gave; the saved copy is erin's.
    expect((await siteCall(b(), "DELETE", `/api/playlists/${p}/link`, { token: alice.token })).status).toBe(200);
    expect(await reach(erin, t)).toBe("");
    expect(await reach(erin, s)).toBe("");
    expect(((await erin.c.rpc("get_playlist_tracks", { p_playlist_id: second.body.playlist_id })).data as Row[]).map((i) => i.track_id)).toEqual([copy, items[1].track_id]);
    expect(await owed(alice, [alice, erin])).toEqual([]);
  });
});

describe("the owner ending a decision", () => {
  it("ends that person's access and key: a removed member, a stopped share, a deleted link", async () => {
    const [alice, bob, carol, erin] = [await person("alice"), await person("bob"), await person("carol"), await person("erin")];
    const everyone = [alice, bob, carol, erin];
    const t = await trackOf(alice, "Secret", true);
    const p = await playlistOf(alice, "Mine", [t.id]);
    // bob is a member and saved a copy of the playlist (with his own copy).
    await join(alice, p, bob);
    await ownCopy(bob, t.id);
    const bobsCopy = await siteCall(b(), "POST", `/api/playlists/${p}/save`, { token: bob.token });
    expect(bobsCopy.status).toBe(201);
    // carol was shared the track, and holds it in a playlist of hers by
    // reference, as the site took it before.
    await shareWith(alice, t.id, carol);
    const [{ id: carols }] = await sql<{ id: string }>(b(), `insert into public.playlists (user_id, name) values ($1, 'Old') returning id`, [carol.id]);
    await sql(b(), `insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [carols, t.id]);
    // erin came in through the playlist's PIN link.
    const made = await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: p, allow_download: true, is_public: false, pin: "4321" } });
    const base = `/api/playlist-shares/${(made.body.share as { url: string }).url.split("/").pop()}`;
    expect((await siteCall(b(), "POST", `${base}/request-access`, { token: erin.token, body: { access_code: "4321" } })).body).toEqual({ status: "approved" });

    expect(await owed(alice, everyone)).toEqual(["bob", "carol", "erin"]);
    expect((await grantPass(alice)).error).toBeNull();
    for (const who of [bob, carol, erin]) expect([who.email, await reach(who, t)]).toEqual([who.email, "row file grant play"]);

    expect((await siteCall(b(), "DELETE", `/api/playlists/${p}/people/${bob.id}`, { token: alice.token })).status).toBe(200);
    expect((await siteCall(b(), "DELETE", `/api/tracks/${t.id}/people/${carol.id}`, { token: alice.token })).status).toBe(200);
    expect((await siteCall(b(), "DELETE", `/api/playlists/${p}/link`, { token: alice.token })).status).toBe(200);

    for (const who of [bob, carol, erin]) expect([who.email, await reach(who, t)]).toEqual([who.email, ""]);
    expect(await owed(alice, everyone)).toEqual([]);
    expect(await sql(b(), `select recipient_user_id from public.track_key_grants`)).toEqual([]);
    // A grant pass that read its list before the removals stores nothing.
    const late = await alice.c.from("track_key_grants").insert({
      track_id: t.id, file_id: randomUUID(), recipient_user_id: bob.id, recipient_key_id: randomUUID(), wrapped_key: "c2VhbGVk", granter_user_id: alice.id,
    });
    expect(late.error?.code).toBe("42501");
    // What bob decrypted into his own copy stays his.
    const kept = (await bob.c.rpc("get_playlist_tracks", { p_playlist_id: bobsCopy.body.playlist_id })).data as Row[];
    expect(kept.map((i) => i.track_user_id)).toEqual([bob.id]);
    expect((await carol.c.rpc("get_playlist_tracks", { p_playlist_id: carols })).data).toEqual([]);
  });
});

describe("a playlist link changed by its owner", () => {
  const linkOf = async (owner: Person, p: string, settings: { is_public: boolean; pin: string | null }) => {
    const made = await siteCall(b(), "POST", "/api/playlist-shares", { token: owner.token, body: { playlist_id: p, allow_download: true, ...settings } });
    expect(made.status).toBe(201);
    return (made.body.share as { url: string }).url.split("/").pop()!;
  };

  it("reset and made private with a PIN, ends what a visitor had only through the old public link", async () => {
    const [alice, erin] = [await person("alice"), await person("erin")];
    const t = await trackOf(alice, "Secret", true);
    const p = await playlistOf(alice, "Public", [t.id]);
    const token = await linkOf(alice, p, { is_public: true, pin: null });
    // erin only tried to save: her own copy is asked for, so she is owed
    // the key it is made with.
    const tried = await siteCall(b(), "POST", `/api/playlist-shares/${token}/save`, { token: erin.token, body: {} });
    expect([tried.status, tried.body.code]).toEqual([409, "own_copies_needed"]);
    expect((await grantPass(alice)).error).toBeNull();
    expect(await reach(erin, t)).toBe("row file grant play");

    const reset = await siteCall(b(), "POST", `/api/playlists/${p}/link/regenerate`, { token: alice.token });
    expect(reset.status).toBe(200);
    const fresh = (reset.body.share as { url: string }).url.split("/").pop()!;
    expect((await siteCall(b(), "PATCH", `/api/playlists/${p}/link`, { token: alice.token, body: { allow_download: true, is_public: false, pin: "2468" } })).status).toBe(200);
    const later = await trackOf(alice, "Later", true);
    expect((await siteCall(b(), "POST", `/api/playlists/${p}/tracks`, { token: alice.token, body: { track_ids: [later.id] } })).status).toBe(201);

    expect(await reach(erin, t)).toBe("");
    expect(await reach(erin, later)).toBe("");
    expect(await owed(alice, [alice, erin])).toEqual([]);
    expect((await siteCall(b(), "GET", `/api/playlist-shares/${fresh}/request-access`, { token: erin.token })).body).toEqual({ status: "none" });
    expect((await siteCall(b(), "GET", `/api/playlist-shares/${token}`, { token: erin.token })).status).toBe(404);
  });

  it("made private, ends what its public listeners had, while a saver keeps the own copy; a failed save records nobody", async () => {
    const [alice, erin, finn] = [await person("alice"), await person("erin"), await person("finn")];
    const t = await trackOf(alice, "Secret", true);
    const s = await trackOf(alice, "Plain", false);
    const p = await playlistOf(alice, "Public", [t.id, s.id]);
    const token = await linkOf(alice, p, { is_public: true, pin: null });
    const base = `/api/playlist-shares/${token}`;
    await siteCall(b(), "POST", `${base}/save`, { token: erin.token, body: {} });
    const copy = await ownCopy(erin, t.id);
    const saved = await siteCall(b(), "POST", `${base}/save`, { token: erin.token, body: {} });
    expect(saved.status).toBe(201);

    // finn's save fails for another reason (a file is gone): no record.
    const gone = await trackOf(alice, "Gone", false);
    await ownCopy(finn, t.id);
    expect((await siteCall(b(), "POST", `/api/playlists/${p}/tracks`, { token: alice.token, body: { track_ids: [gone.id] } })).status).toBe(201);
    await sql(b(), `delete from storage.objects where name = $1`, [gone.path]);
    const failed = await siteCall(b(), "POST", `${base}/save`, { token: finn.token, body: {} });
    expect([failed.status, failed.body.code]).toEqual([404, "file_missing"]);
    expect(await sql(b(), `select 1 from public.link_access_requests where requester_user_id = $1`, [finn.id])).toEqual([]);

    expect((await grantPass(alice)).error).toBeNull();
    expect(await reach(erin, t)).toBe("row file grant play");
    expect((await siteCall(b(), "PATCH", `/api/playlists/${p}/link`, { token: alice.token, body: { allow_download: true, is_public: false, pin: null } })).status).toBe(200);
    expect(await reach(erin, t)).toBe("");
    expect(await owed(alice, [alice, erin, finn])).toEqual([]);
    expect((await siteCall(b(), "GET", `${base}/request-access`, { token: erin.token })).body).toEqual({ status: "none" });
    const kept = (await erin.c.rpc("get_playlist_tracks", { p_playlist_id: saved.body.playlist_id })).data as Row[];
    expect(kept.map((i) => i.track_user_id)).toEqual([erin.id, erin.id]);
    expect(kept[0].track_id).toBe(copy);
  });

  it("shows nobody the files of items others put in by reference, through the link or the public profile", async () => {
    const [alice, bob] = [await person("alice"), await person("bob")];
    const mine = await trackOf(alice, "Mine", false);
    const his = await trackOf(bob, "His", false);
    const p = await playlistOf(alice, "Open", [mine.id]);
    await join(alice, p, bob);
    // bob put his own track in by reference; alice put in one of bob's too.
    await sql(b(), `insert into public.playlist_tracks (playlist_id, track_id, position, added_by) values ($1, $2, 1, $3), ($1, $2, 2, $4)`, [p, his.id, bob.id, alice.id]);
    await sql(b(), `update public.playlists set is_public = true where id = $1`, [p]);
    await sql(b(), `update public.profiles set is_public = true where id = $1`, [alice.id]);
    const token = await linkOf(alice, p, { is_public: true, pin: null });

    const anonymous = await siteCall(b(), "GET", `/api/playlist-shares/${token}`);
    expect([anonymous.body.tracks, (anonymous.body.playlist as Row).track_count]).toEqual([[{ storage_path: mine.path }], 1]);
    expect(JSON.stringify(anonymous.body)).not.toContain(bob.id);

    const listed = await siteCall(b(), "GET", `/api/public-profile/playlist/${p}`);
    expect((listed.body.tracks as Row[]).map((x) => x.id)).toEqual([mine.id]);
    expect((await siteCall(b(), "POST", `/api/public-profile/playlist/${p}/stream`, { body: { track_id: his.id } })).status).toBe(404);
    expect((await siteCall(b(), "POST", `/api/public-profile/playlist/${p}/stream`, { body: { track_id: mine.id } })).status).toBe(200);
  });
});
