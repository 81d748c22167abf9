// The library's routes at the web site's stand-in: a track's edits, its
// deletion with every object hanging off it, the download of the file that
// plays without decryption, a plain track's versions, listeners' comments
// and the search.
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { randomUUID } from "node:crypto";
import { describe, expect, it } from "vitest";
import { createUser, signInTokens } from "../src/auth/admin.js";
import type { RunningBackend } from "../src/backend.js";
import { client, sql, useBackend } from "./harness.js";
import { siteCall, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;

async function person(name: string, username?: string) {
  const u = await createUser(b().services, { email: `${name}@example.com`, password: "correct horse" });
  if (username) await sql(b(), `update public.profiles set username = $1, display_name = $2 where id = $3`, [username, name, u.id]);
  const session = await signInTokens(b().services, u.id);
  const c = client(b());
  await c.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  return { id: u.id, token: session.access_token, c };
}

// A plain track whose file is really stored, as the page uploads it.
async function storedTrack(owner: Awaited<ReturnType<typeof person>>, bytes: Buffer, fields: { title?: string; cover?: boolean } = {}) {
  const id = randomUUID();
  const path = `${owner.id}/${id}.mp3`;
  expect((await owner.c.storage.from("tracks").upload(path, new Blob([new Uint8Array(bytes)], { type: "audio/mpeg" }))).error).toBeNull();
  const cover = fields.cover ? `${owner.id}/${id}.jpg` : null;
  if (cover) expect((await owner.c.storage.from("covers").upload(cover, new Blob([Buffer.from("jpeg")], { type: "image/jpeg" }), { upsert: true })).error).toBeNull();
  await sql(
    b(),
    `insert into public.tracks (id, user_id, title, format, file_size, storage_path, cover_art_path, original_filename, duration, bitrate)
     values ($1, $2, $3, 'MP3', $4, $5, $6, 'first.mp3', 100, 128)`,
    [id, owner.id, fields.title ?? "Song", bytes.length, path, cover],
  );
  return { id, path, cover };
}

const objects = async (bucket: string) =>
  (await sql<{ name: string }>(b(), `select name from storage.objects where bucket_id = $1 order by name`, [bucket])).map((r) => r.name);

// The raw answer of the site (bytes and headers).
// A body goes with its length, as a browser's fetch sends it (Node sends a
// DELETE's body with neither length nor chunks).
function rawCall(
  rb: RunningBackend,
  path: string,
  token: string,
  opts: { method?: string; body?: unknown } = {},
): Promise<{ status: number; headers: Record<string, string | string[] | undefined>; body: Buffer }> {
  const s = rb.site!;
  const payload = opts.body === undefined ? undefined : Buffer.from(JSON.stringify(opts.body));
  const headers: Record<string, string> = { Host: `www.${s.domain}`, Authorization: `Bearer ${token}` };
  if (payload) Object.assign(headers, { "Content-Type": "application/json", "Content-Length": String(payload.length) });
  return new Promise((resolve, reject) => {
    const req = request(
      `${s.url}${path}`,
      { method: opts.method ?? "GET", headers, ca: readFileSync(s.caFile), servername: `www.${s.domain}` },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
      },
    );
    req.on("error", reject);
    req.end(payload);
  });
}

describe("a track's edits", () => {
  it("change the owner's fields, clear empty texts, and leave the rest", async () => {
    const alice = await person("alice");
    const t = await storedTrack(alice, Buffer.from("abc"));
    const r = await siteCall(b(), "PATCH", `/api/tracks/${t.id}`, {
      token: alice.token,
      body: { title: "  Río Ñandú ", artist: "", album: "Álbum", year: 2024, bpm: 120, cover_art_path: `${alice.id}/${t.id}.png` },
    });
    expect(r.status).toBe(200);
    const [row] = await sql(b(), `select title, artist, album, year, bpm, cover_art_path, format from public.tracks where id = $1`, [t.id]);
    expect(row).toEqual({ title: "Río Ñandú", artist: null, album: "Álbum", year: 2024, bpm: 120, cover_art_path: `${alice.id}/${t.id}.png`, format: "MP3" });
    expect((await siteCall(b(), "PATCH", `/api/tracks/${t.id}`, { token: alice.token, body: { cover_art_path: null } })).status).toBe(200);
    expect((await sql(b(), `select cover_art_path, year from public.tracks where id = $1`, [t.id]))[0]).toEqual({ cover_art_path: null, year: 2024 });
  });

  it("let go of the cover picture the track no longer names, unless another row names it", async () => {
    const alice = await person("alice");
    const t = await storedTrack(alice, Buffer.from("one"), { cover: true });
    const next = `${alice.id}/${t.id}-2.png`;
    expect((await alice.c.storage.from("covers").upload(next, new Blob([Buffer.from("png")], { type: "image/png" }))).error).toBeNull();
    expect((await siteCall(b(), "PATCH", `/api/tracks/${t.id}`, { token: alice.token, body: { cover_art_path: next } })).status).toBe(200);
    expect(await objects("covers")).toEqual([next]);
    // Named by a saved copy as well: it stays when the track lets go.
    const copy = await trackOf(b(), alice.id, { title: "Copy" });
    await sql(b(), `update public.tracks set cover_art_path = $1 where id = $2`, [next, copy]);
    expect((await siteCall(b(), "PATCH", `/api/tracks/${t.id}`, { token: alice.token, body: { cover_art_path: null } })).status).toBe(200);
    expect(await objects("covers")).toEqual([next]);
    // Sent again unchanged (a save, a download): nothing goes.
    expect((await siteCall(b(), "PATCH", `/api/tracks/${copy}`, { token: alice.token, body: { title: "Copy", cover_art_path: next } })).status).toBe(200);
    expect(await objects("covers")).toEqual([next]);
  });

  it("refuse bad values, other users and callers without a sign-in", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const t = await storedTrack(alice, Buffer.from("abc"));
    const cases: [string, Record<string, unknown>, number, string][] = [
      ["a year of five digits", { year: 20245 }, 400, "invalid_year"],
      ["a fractional BPM", { bpm: 120.5 }, 400, "invalid_bpm"],
      ["a year as text", { year: "2024" }, 400, "invalid_year"],
      ["a cover in someone else's folder", { cover_art_path: `${bob.id}/x.jpg` }, 400, "invalid_cover_art_path"],
      ["a cover path climbing out", { cover_art_path: `${alice.id}/../x.jpg` }, 400, "invalid_cover_art_path"],
      ["a title that is not text", { title: 5 }, 400, "invalid_request"],
    ];
    for (const [what, body, status, code] of cases) {
      const r = await siteCall(b(), "PATCH", `/api/tracks/${t.id}`, { token: alice.token, body });
      expect([what, r.status, r.body.code, typeof r.body.error]).toEqual([what, status, code, "string"]);
    }
    expect((await siteCall(b(), "PATCH", `/api/tracks/${t.id}`, { token: bob.token, body: { title: "Mine" } })).status).toBe(404);
    expect((await siteCall(b(), "PATCH", `/api/tracks/${t.id}`, { body: { title: "Mine" } })).status).toBe(401);
    expect((await sql(b(), `select title from public.tracks where id = $1`, [t.id]))[0]).toEqual({ title: "Song" });
  });
});

describe("deleting a track", () => {
  it("removes its row, its file, its versions' files and its cover, and only the owner may", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const keep = await storedTrack(alice, Buffer.from("keep"), { cover: true });
    const t = await storedTrack(alice, Buffer.from("gone"), { cover: true });
    const v2 = `${alice.id}/${t.id}_v1700000000000.mp3`;
    expect((await alice.c.storage.from("tracks").upload(v2, new Blob([Buffer.from("v2")]))).error).toBeNull();
    expect((await siteCall(b(), "POST", `/api/tracks/${t.id}/versions`, { token: alice.token, body: { storage_path: v2, file_size: 2 } })).status).toBe(201);

    expect((await siteCall(b(), "DELETE", `/api/tracks/${t.id}`, { token: bob.token })).status).toBe(404);
    const r = await siteCall(b(), "DELETE", `/api/tracks/${t.id}`, { token: alice.token });
    expect(r).toEqual({ status: 200, body: { deleted: true } });
    expect(await sql(b(), `select id from public.tracks order by id`)).toEqual([{ id: keep.id }]);
    expect(await objects("tracks")).toEqual([keep.path]);
    expect(await objects("covers")).toEqual([keep.cover]);
    expect((await siteCall(b(), "DELETE", `/api/tracks/${t.id}`, { token: alice.token })).status).toBe(404);
  });

  it("keeps a cover that a saved copy still names", async () => {
    const alice = await person("alice");
    const t = await storedTrack(alice, Buffer.from("one"), { cover: true });
    const copy = await trackOf(b(), alice.id, { title: "Copy" });
    await sql(b(), `update public.tracks set cover_art_path = $1 where id = $2`, [t.cover, copy]);
    expect((await siteCall(b(), "DELETE", `/api/tracks/${t.id}`, { token: alice.token })).status).toBe(200);
    expect(await objects("covers")).toEqual([t.cover]);
  });
});

describe("the download", () => {
  it("answers the plain file's bytes as an attachment named after the title", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const bytes = Buffer.from(Array.from({ length: 5000 }, (_, i) => i % 251));
    const t = await storedTrack(alice, bytes, { title: "Night Drive" });
    const r = await rawCall(b(), `/api/tracks/${t.id}/download`, alice.token);
    expect(r.status).toBe(200);
    expect(r.body.equals(bytes)).toBe(true);
    expect(String(r.headers["content-disposition"])).toContain("filename*=UTF-8''Night%20Drive.mp3");
    expect((await sql(b(), `select download_count from public.tracks where id = $1`, [t.id]))[0]).toEqual({ download_count: 1 });
    expect((await rawCall(b(), `/api/tracks/${t.id}/download`, bob.token)).status).toBe(404);
  });

  it("of an encrypted track is its web copy, and is refused with a reason without one", async () => {
    const alice = await person("alice");
    const id = randomUUID();
    await sql(b(), `insert into public.tracks (id, user_id, title, file_size, storage_path, encryption_version) values ($1, $2, 'Locked', 10, $3, 1)`, [
      id,
      alice.id,
      `${alice.id}/${id}.svxe`,
    ]);
    const refused = await siteCall(b(), "GET", `/api/tracks/${id}/download`, { token: alice.token });
    expect(refused.status).toBe(409);
    expect(refused.body.error).toMatch(/web playback/);
    const web = `${alice.id}/web/${id}.m4a`;
    expect((await alice.c.storage.from("tracks").upload(web, new Blob([Buffer.from("plain audio")]))).error).toBeNull();
    await sql(b(), `update public.tracks set web_storage_path = $1 where id = $2`, [web, id]);
    const r = await rawCall(b(), `/api/tracks/${id}/download`, alice.token);
    expect([r.status, r.body.toString()]).toEqual([200, "plain audio"]);
    expect(String(r.headers["content-disposition"])).toContain("filename*=UTF-8''Locked.m4a");
  });
});

describe("versions of a plain track", () => {
  it("keep the original as version 1, make each new file active, and switch back on activation", async () => {
    const alice = await person("alice");
    const t = await storedTrack(alice, Buffer.from("original"));
    expect(await siteCall(b(), "GET", `/api/tracks/${t.id}/versions`, { token: alice.token })).toEqual({ status: 200, body: { versions: [] } });
    const v2 = `${alice.id}/${t.id}_v1700000000000.flac`;
    expect((await alice.c.storage.from("tracks").upload(v2, new Blob([Buffer.from("second one")]))).error).toBeNull();
    const added = await siteCall(b(), "POST", `/api/tracks/${t.id}/versions`, {
      token: alice.token,
      body: { storage_path: v2, file_size: 10, format: "FLAC", duration: 181, bitrate: 900, original_filename: "second.flac" },
    });
    expect(added.status).toBe(201);
    const list = (await siteCall(b(), "GET", `/api/tracks/${t.id}/versions`, { token: alice.token })).body.versions as Record<string, unknown>[];
    expect(list.map((v) => [v.version_number, v.is_active, v.format, v.file_size])).toEqual([
      [2, true, "FLAC", 10],
      [1, false, "MP3", 8],
    ]);
    expect((await sql(b(), `select storage_path, format, duration from public.tracks where id = $1`, [t.id]))[0]).toEqual({
      storage_path: v2,
      format: "FLAC",
      duration: 181,
    });
    const first = list[1].id as string;
    expect((await siteCall(b(), "POST", `/api/tracks/${t.id}/versions/${first}/activate`, { token: alice.token })).status).toBe(200);
    expect((await sql(b(), `select storage_path, format from public.tracks where id = $1`, [t.id]))[0]).toEqual({ storage_path: t.path, format: "MP3" });
    const again = (await siteCall(b(), "GET", `/api/tracks/${t.id}/versions`, { token: alice.token })).body.versions as Record<string, unknown>[];
    expect(again.map((v) => [v.version_number, v.is_active])).toEqual([
      [2, false],
      [1, true],
    ]);
  });

  it("refuse files outside the track's place, files not uploaded, encrypted tracks and other users", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const t = await storedTrack(alice, Buffer.from("original"));
    const enc = await trackOf(b(), alice.id, { encrypted: true });
    const cases: [string, string, string, Record<string, unknown>, number, string][] = [
      ["another track's name", alice.token, t.id, { storage_path: `${alice.id}/${randomUUID()}_v1.mp3`, file_size: 1 }, 400, "invalid_storage_path"],
      ["a sub-folder", alice.token, t.id, { storage_path: `${alice.id}/${t.id}_v1/x.mp3`, file_size: 1 }, 400, "invalid_storage_path"],
      ["a file never uploaded", alice.token, t.id, { storage_path: `${alice.id}/${t.id}_v1.mp3`, file_size: 1 }, 400, "missing_file"],
      ["no size", alice.token, t.id, { storage_path: `${alice.id}/${t.id}_v1.mp3` }, 400, "invalid_file_size"],
      ["an encrypted track", alice.token, enc, { storage_path: `${alice.id}/${enc}_v1.mp3`, file_size: 1 }, 400, "encrypted"],
      ["someone else's track", bob.token, t.id, { storage_path: `${bob.id}/${t.id}_v1.mp3`, file_size: 1 }, 404, "not_found"],
    ];
    for (const [what, token, track, body, status, code] of cases) {
      const r = await siteCall(b(), "POST", `/api/tracks/${track}/versions`, { token, body });
      expect([what, r.status, r.body.code]).toEqual([what, status, code]);
    }
    expect(await sql(b(), `select id from public.track_versions`)).toEqual([]);
  });
});

describe("feedback", () => {
  it("lists comments newest first with the link they came through, and deletes one of them", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const t = await storedTrack(alice, Buffer.from("x"));
    const [link] = await sql<{ id: string }>(
      b(),
      `insert into public.track_share_links (track_id, owner_user_id, token, label, allow_download, is_private, allow_feedback)
       values ($1, $2, $3, 'Label A', false, false, true) returning id`,
      [t.id, alice.id, "A".repeat(26) + "tok123"],
    );
    const [older] = await sql<{ id: string }>(
      b(),
      `insert into public.track_feedback (track_id, share_link_id, commenter_name, timestamp_secs, body, created_at)
       values ($1, $2, 'Mia', 75.9, 'Love the
bridge', now() - interval '2 hours') returning id`,
      [t.id, link.id],
    );
    await sql(b(), `insert into public.track_feedback (track_id, body) values ($1, 'Anonymous note')`, [t.id]);
    const r = await siteCall(b(), "GET", `/api/tracks/${t.id}/feedback`, { token: alice.token });
    const comments = r.body.comments as Record<string, unknown>[];
    expect(comments.map((c) => [c.body, c.commenter_name, c.timestamp_secs, c.share_label, c.share_token])).toEqual([
      ["Anonymous note", null, null, null, null],
      ["Love the\nbridge", "Mia", 75.9, "Label A", "A".repeat(26) + "tok123"],
    ]);
    expect((await siteCall(b(), "GET", `/api/tracks/${t.id}/feedback`, { token: bob.token })).status).toBe(404);
    const remove = (token: string) => rawCall(b(), `/api/tracks/${t.id}/feedback`, token, { method: "DELETE", body: { comment_id: older.id } });
    expect((await remove(bob.token)).status).toBe(404);
    expect((await remove(alice.token)).status).toBe(200);
    expect((await remove(alice.token)).status).toBe(404);
    expect((await sql(b(), `select body from public.track_feedback`)).map((c) => c.body)).toEqual(["Anonymous note"]);
  });
});

describe("search", () => {
  it("finds own and accepted shared tracks, member playlists and people, with wildcards taken literally", async () => {
    const alice = await person("alice", "alice");
    const bob = await person("bob", "bob_beats");
    // A public profile shows its name (private ones are left to their own test).
    await sql(b(), `update public.profiles set is_public = true where id = $1`, [bob.id]);
    await person("dora", "dora");
    const own = await trackOf(b(), alice.id, { title: "Rock & Roll" });
    await trackOf(b(), alice.id, { title: "Quiet" });
    const shared = await trackOf(b(), bob.id, { title: "Bob's Rock #1" });
    await trackOf(b(), bob.id, { title: "Bob's Rock #2 (not shared)" });
    await sql(b(), `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [
      shared,
      bob.id,
      alice.id,
    ]);
    await sql(b(), `insert into public.playlists (user_id, name) values ($1, 'Rock mix'), ($2, 'Bob rock hidden')`, [alice.id, bob.id]);
    await sql(b(), `update public.tracks set title = '100% Rock' where id = $1`, [own]);

    const q = async (text: string) => (await siteCall(b(), "GET", `/api/search?q=${encodeURIComponent(text)}`, { token: alice.token })).body;
    const rock = await q("rOcK");
    expect((rock.tracks as { title: string }[]).map((t) => t.title)).toEqual(["100% Rock", "Bob's Rock #1"]);
    expect((rock.playlists as { name: string }[]).map((p) => p.name)).toEqual(["Rock mix"]);
    expect(rock.profiles).toEqual([]);
    expect(((await q("%")).tracks as { title: string }[]).map((t) => t.title)).toEqual(["100% Rock"]);
    expect(((await q("#1")).tracks as { title: string }[]).map((t) => t.title)).toEqual(["Bob's Rock #1"]);
    const people = await q("beats");
    expect(people.profiles).toEqual([{ id: bob.id, username: "bob_beats", display_name: "bob", avatar_path: null }]);
    expect(await q("   ")).toEqual({ tracks: [], playlists: [], profiles: [] });
    expect((await siteCall(b(), "GET", `/api/search?q=rock`)).status).toBe(401);
  });
});
