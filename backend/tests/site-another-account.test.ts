// What an ordinary signed-in account can do to another account's things
// through supabase-js and the site's routes, as the page would: each case
// makes the attempt, then looks at what the other account still has, may
// read, or is owed. Pictures named by copied or hand-set rows, PIN guessing
// at a link, a username that changes hands, private profiles in search, and
// when a play happened.
import { randomUUID } from "node:crypto";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { PGlite } from "@electric-sql/pglite";
import WebSocket from "ws";
import { startBackend } from "../src/backend.js";
import { applyBootstrap, MIGRATIONS_DIR } from "../src/db/schema.js";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, siteForm, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;

type Row = Record<string, unknown>;
type Person = Awaited<ReturnType<typeof account>>;

const realtime = { transport: WebSocket as unknown as typeof globalThis.WebSocket };
const as = (p: Person): SupabaseClient => createClient(b().url, b().anonKey, { accessToken: async () => p.token, realtime });

// The first bytes of a PNG file (its signature and IHDR tag) and of a JPEG
// file (SOI and an APP0 marker): enough for any reader to tell the type.
const PNG = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");
const JPEG = Buffer.from("ffd8ffe000104a464946", "hex");

const publicCover = (name: string) => fetch(`${b().url}/storage/v1/object/public/covers/${name}`);

async function pictureAt(name: string): Promise<Buffer | number> {
  const r = await publicCover(name);
  return r.status === 200 ? Buffer.from(await r.arrayBuffer()) : r.status;
}

const coversOf = async (p: Person) =>
  (await sql<{ name: string }>(b(), `select name from storage.objects where bucket_id = 'covers' and starts_with(name, $1) order by name`, [`${p.id}/`])).map(
    (r) => r.name,
  );

// A plain track whose file and cover picture are stored as the page
// uploads them.
async function storedTrack(owner: Person, title: string) {
  const id = randomUUID();
  const file = `${owner.id}/${id}.mp3`;
  const cover = `${owner.id}/${id}.jpeg`;
  expect((await as(owner).storage.from("tracks").upload(file, new Blob([Buffer.from(`${title} bytes`)], { type: "audio/mpeg" }))).error).toBeNull();
  expect((await as(owner).storage.from("covers").upload(cover, new Blob([JPEG], { type: "image/jpeg" }))).error).toBeNull();
  await sql(b(), `insert into public.tracks (id, user_id, title, file_size, storage_path, format, cover_art_path) values ($1, $2, $3, 10, $4, 'MP3', $5)`, [
    id,
    owner.id,
    title,
    file,
    cover,
  ]);
  return { id, file, cover };
}

async function playlistWithCover(owner: Person, name: string) {
  const made = await siteCall(b(), "POST", "/api/playlists", { token: owner.token, body: { name } });
  const id = (made.body.playlist as { id: string }).id;
  const up = await siteForm(b(), `/api/playlists/${id}/cover`, owner.token, "cover", PNG, "image/png");
  expect(up.status).toBe(200);
  return { id, cover: up.body.cover_art_path as string };
}

async function trackLink(owner: Person, trackId: string, extra: Row = {}) {
  const r = await siteCall(b(), "POST", "/api/shares", {
    token: owner.token,
    body: {
      expires_in: null, access_code: null, label: null, whitelist: null, username_whitelist: null,
      allow_download: true, is_private: false, track_id: trackId, allow_feedback: false, ...extra,
    },
  });
  expect(r.status, JSON.stringify(r.body)).toBe(201);
  return r.body.token as string;
}

describe("another user's cover pictures", () => {
  it("are copied into a saved copy of a playlist, so that changing or deleting the copy leaves the owner's picture", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const mix = await playlistWithCover(alice, "Sunday");
    const made = await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: mix.id, allow_download: true, is_public: true, pin: null } });
    const linkToken = (made.body.share as { url: string }).url.split("/").pop();
    await sql(b(), `insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [mix.id, bob.id]);

    // Saved through the link and through the notifications.
    const copies: string[] = [];
    const fromLink = await siteCall(b(), "POST", `/api/playlist-shares/${linkToken}/save`, { token: bob.token, body: {} });
    expect(fromLink.status).toBe(201);
    copies.push(fromLink.body.playlist_id as string);
    for (let i = 0; i < 2; i++) {
      const saved = await siteCall(b(), "POST", `/api/playlists/${mix.id}/save`, { token: bob.token });
      expect(saved.status).toBe(201);
      copies.push(saved.body.playlist_id as string);
    }
    const covers = await sql<{ id: string; cover_art_path: string }>(b(), `select id, cover_art_path from public.playlists where user_id = $1`, [bob.id]);
    expect(covers).toHaveLength(3);
    for (const c of covers) {
      expect(c.cover_art_path.startsWith(`${bob.id}/`), c.cover_art_path).toBe(true);
      expect(await pictureAt(c.cover_art_path)).toEqual(PNG);
    }

    const [replaced, removed, deleted] = copies;
    expect((await siteForm(b(), `/api/playlists/${replaced}/cover`, bob.token, "cover", JPEG, "image/jpeg")).status).toBe(200);
    expect((await siteCall(b(), "DELETE", `/api/playlists/${removed}/cover`, { token: bob.token })).status).toBe(200);
    expect((await siteCall(b(), "DELETE", `/api/playlists/${deleted}`, { token: bob.token })).status).toBe(200);

    expect(await pictureAt(mix.cover)).toEqual(PNG);
    expect(await sql(b(), `select cover_art_path from public.playlists where id = $1`, [mix.id])).toEqual([{ cover_art_path: mix.cover }]);
    // Of bob's pictures only the copy's new one is left.
    const now = (await sql<{ cover_art_path: string }>(b(), `select cover_art_path from public.playlists where id = $1`, [replaced]))[0].cover_art_path;
    expect(await coversOf(bob)).toEqual([now]);
  });

  it("are copied into a saved copy of a track, and no row of one's own can name them to have them removed", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const song = await storedTrack(alice, "Morning");
    const mix = await playlistWithCover(alice, "Sunday");
    const saved = await siteCall(b(), "POST", `/api/shares/${await trackLink(alice, song.id)}/save`, { token: bob.token, body: {} });
    expect(saved.status).toBe(201);
    const copy = (await sql<{ cover_art_path: string }>(b(), `select cover_art_path from public.tracks where id = $1`, [saved.body.track_id]))[0];
    expect(copy.cover_art_path).toBe(`${bob.id}/${saved.body.track_id}.jpeg`);
    expect(await pictureAt(copy.cover_art_path)).toEqual(JPEG);

    // Bob points rows of his own at alice's playlist cover, which no track
    // of hers names.
    const own = await storedTrack(bob, "Mine");
    const c = as(bob);
    const update = await c.from("tracks").update({ cover_art_path: mix.cover }).eq("id", own.id);
    expect(update.error?.message).toMatch(/own folder/);
    const insert = await c.from("tracks").insert({ user_id: bob.id, file_size: 1, storage_path: `${bob.id}/x.mp3`, cover_art_path: song.cover });
    expect(insert.error?.message).toMatch(/own folder/);
    const patch = await siteCall(b(), "PATCH", `/api/tracks/${own.id}`, { token: bob.token, body: { cover_art_path: mix.cover } });
    expect([patch.status, patch.body.code]).toEqual([400, "invalid_cover_art_path"]);

    expect((await siteCall(b(), "DELETE", `/api/tracks/${saved.body.track_id}`, { token: bob.token })).status).toBe(200);
    expect((await siteCall(b(), "DELETE", `/api/tracks/${own.id}`, { token: bob.token })).status).toBe(200);
    expect(await pictureAt(song.cover)).toEqual(JPEG);
    expect(await pictureAt(mix.cover)).toEqual(PNG);
    expect(await coversOf(alice)).toEqual([song.cover, mix.cover].sort());
    expect(await coversOf(bob)).toEqual([]);
  });

  it("stay while another row of their owner names them", async () => {
    const alice = await account(b(), "alice", "alice");
    const song = await storedTrack(alice, "Morning");
    const mix = (await siteCall(b(), "POST", "/api/playlists", { token: alice.token, body: { name: "Same picture" } })).body.playlist as { id: string };
    await sql(b(), `update public.playlists set cover_art_path = $2 where id = $1`, [mix.id, song.cover]);
    expect((await siteCall(b(), "DELETE", `/api/tracks/${song.id}`, { token: alice.token })).status).toBe(200);
    expect(await pictureAt(song.cover)).toEqual(JPEG);
    expect((await siteCall(b(), "DELETE", `/api/playlists/${mix.id}/cover`, { token: alice.token })).status).toBe(200);
    expect(await pictureAt(song.cover)).toBe(400);
  });

  it("live in buckets that take the page's picture types only, and are served as stored, never sniffed", async () => {
    const bob = await account(b(), "bob", "bob");
    const service = createClient(b().url, b().serviceKey, { realtime });
    const svg = Buffer.from(`<svg xmlns="http://www.w3.org/2000/svg"><script>alert(document.domain)</script></svg>`);
    const cases: [string, SupabaseClient, string, Buffer, string, boolean][] = [
      ["covers", as(bob), "c.jpg", JPEG, "image/jpeg", true],
      ["covers", as(bob), "c.png", PNG, "image/png", true],
      ["covers", as(bob), "c.webp", Buffer.from("RIFF\0\0\0\0WEBPVP8 "), "image/webp", true],
      ["covers", as(bob), "c.gif", Buffer.from("GIF89a"), "image/gif", true],
      ["covers", as(bob), "c.svg", svg, "image/svg+xml", false],
      ["covers", as(bob), "c.html", svg, "text/html", false],
      ["covers", as(bob), "c.xhtml", svg, "application/xhtml+xml", false],
      // Profile photos are the JPEGs the page crops, written by the site.
      ["avatars", service, "a.jpg", JPEG, "image/jpeg", true],
      ["avatars", service, "a.png", PNG, "image/png", false],
    ];
    for (const [bucket, c, file, bytes, type, taken] of cases) {
      const up = await c.storage.from(bucket).upload(`${bob.id}/${file}`, new Blob([new Uint8Array(bytes)], { type }), { contentType: type });
      expect([bucket, type, up.error === null], up.error?.message).toEqual([bucket, type, taken]);
    }
    const playlist = (await siteCall(b(), "POST", "/api/playlists", { token: bob.token, body: { name: "Mix" } })).body.playlist as { id: string };
    const viaSite = await siteForm(b(), `/api/playlists/${playlist.id}/cover`, bob.token, "cover", svg, "image/svg+xml");
    expect([viaSite.status, viaSite.body.error]).toEqual([415, "Covers can be JPEG, PNG, WebP or GIF pictures."]);

    const cover = await publicCover(`${bob.id}/c.png`);
    expect([cover.headers.get("content-type"), cover.headers.get("x-content-type-options")]).toEqual(["image/png", "nosniff"]);
    // A bucket without a list takes any file; one a browser would run as a
    // page of the backend's origin is served as text.
    const page = `${bob.id}/page.svg`;
    expect((await as(bob).storage.from("tracks").upload(page, new Blob([svg], { type: "image/svg+xml" }), { contentType: "image/svg+xml" })).error).toBeNull();
    const signed = await as(bob).storage.from("tracks").createSignedUrl(page, 60);
    const served = await fetch(signed.data!.signedUrl);
    expect([served.headers.get("content-type"), served.headers.get("x-content-type-options")]).toEqual(["text/plain", "nosniff"]);
  });

  it("are stored and served only under one whole media type that the bucket takes", async () => {
    const bob = await account(b(), "bob", "bob");
    const page = Buffer.from("<!doctype html><script>alert(document.domain)</script>");
    const raw = (bucket: string, name: string, type: string) =>
      fetch(`${b().url}/storage/v1/object/${bucket}/${bob.id}/${name}`, {
        method: "POST",
        headers: { apikey: b().anonKey, Authorization: `Bearer ${bob.token}`, "Content-Type": type },
        body: page,
      });
    const cases: [string, string, number][] = [
      ["covers", "image/png;, text/html", 400],
      ["covers", "image/png, text/html", 400],
      ["covers", "image/png;charset=\"x, text/html", 400],
      ["covers", "image/png text/html", 400],
      ["tracks", "audio/mpeg, text/html", 400],
      ["tracks", "audio/mpeg;, text/html", 400],
      // Parameters of a real type are fine.
      ["covers", "image/PNG; name=\"a; b\"", 200],
      ["tracks", "audio/mpeg", 200],
    ];
    for (const [i, [bucket, type, status]] of cases.entries()) {
      const r = await raw(bucket, `x${i}`, type);
      expect([bucket, type, r.status]).toEqual([bucket, type, status]);
    }
    // The same through a form's contentType field, as storage-js sends a File.
    const form = await as(bob).storage.from("covers").upload(`${bob.id}/f.png`, new Blob([page]), { contentType: "image/png;, text/html" });
    expect(form.error?.message).toMatch(/mime type/);
    expect(await coversOf(bob)).toEqual([`${bob.id}/x6`]);
    expect((await publicCover(`${bob.id}/x6`)).headers.get("content-type")).toBe('image/png;name="a; b"');

    // A row that holds such a type from before (or from a writer past the
    // policies) is not served as it stands, publicly or by a signed URL.
    await sql(b(), `update storage.objects set metadata = jsonb_set(metadata, '{mimetype}', '"image/png;, text/html"') where name = $1`, [`${bob.id}/x6`]);
    await sql(b(), `update storage.objects set metadata = jsonb_set(metadata, '{mimetype}', '"audio/mpeg, text/html"') where name = $1`, [`${bob.id}/x7`]);
    const pub = await publicCover(`${bob.id}/x6`);
    expect([pub.status, pub.headers.get("content-type")]).toEqual([400, "application/json; charset=utf-8"]);
    const signed = await as(bob).storage.from("tracks").createSignedUrl(`${bob.id}/x7`, 60);
    const viaSigned = await fetch(signed.data!.signedUrl);
    expect([viaSigned.status, viaSigned.headers.get("content-type")]).toEqual([400, "application/json; charset=utf-8"]);
  });
});

describe("guessing a link's PIN", () => {
  const wrong = (n: number) => String(n).padStart(4, "0");

  it("is stopped after a few wrong PINs by a wait that doubles, during which not even the right PIN opens the link", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const carol = await account(b(), "carol", "carol");
    // An encrypted track's link: a visitor let in is owed a key grant.
    const track = await trackOf(b(), alice.id, { encrypted: true, title: "Sealed" });
    await sql(b(), `update public.tracks set key_id = gen_random_uuid(), file_id = gen_random_uuid() where id = $1`, [track]);
    await sql(b(), `insert into public.user_keys (user_id, key_id, public_key, recovery_salt, recovery_wrapped_account_key) values ($1, gen_random_uuid(), 'pk', 's', 'w')`, [bob.id]);
    const made = await siteCall(b(), "POST", `/api/tracks/${track}/link`, { token: alice.token, body: { allow_download: false, pin: "4321" } });
    expect(made.status).toBe(201);
    const path = `/api/shares/${(made.body.share as { url: string }).url.split("/").pop()}/request-access`;
    const ask = (who: Person, pin: string) => siteCall(b(), "POST", path, { token: who.token, body: { access_code: pin } });
    const owed = async () => (await as(alice).rpc("missing_track_key_grants")).data as { recipient_user_id: string }[];

    const WRONG = { status: 403, body: { error: "That PIN isn't right.", code: "wrong_pin" } };
    const wait = (text: string) => ({ status: 429, body: { error: `Too many wrong PINs. Try again in ${text}.`, code: "too_many_attempts" } });
    // [PIN, time passed before it (ms), answer]
    const steps: [string, number, unknown][] = [
      [wrong(0), 0, WRONG],
      [wrong(1), 0, WRONG],
      [wrong(2), 0, WRONG],
      [wrong(3), 0, WRONG],
      [wrong(4), 0, wait("1 minute")],
      ["4321", 0, wait("1 minute")],
      ["4321", 30_000, wait("1 minute")],
      [wrong(5), 31_000, wait("2 minutes")],
      [wrong(6), 121_000, wait("4 minutes")],
      ["4321", 200_000, wait("1 minute")],
    ];
    for (const [i, [pin, passed, answer]] of steps.entries()) {
      b().services.clock.advance(passed);
      expect(await ask(bob, pin), `step ${i}`).toEqual(answer);
    }
    const refused = await ask(bob, "4321");
    expect(refused.status).toBe(429);
    // Nothing let bob in: no share, no grant owed to him.
    expect(await sql(b(), `select recipient_user_id from public.track_user_shares where track_id = $1`, [track])).toEqual([]);
    expect((await owed()).map((g) => g.recipient_user_id)).toEqual([]);
    // The count is bob's at this link, not carol's.
    expect(await ask(carol, "4321")).toEqual({ status: 200, body: { status: "approved" } });

    b().services.clock.advance(41_000);
    expect(await ask(bob, "4321")).toEqual({ status: 200, body: { status: "approved" } });
    expect((await owed()).map((g) => g.recipient_user_id)).toEqual([bob.id]);
  });

  it("of a playlist link counts the same way, and the right PIN starts the count again", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const carol = await account(b(), "carol", "carol");
    const playlist = (await siteCall(b(), "POST", "/api/playlists", { token: alice.token, body: { name: "Locked" } })).body.playlist as { id: string };
    const made = await siteCall(b(), "POST", "/api/playlist-shares", { token: alice.token, body: { playlist_id: playlist.id, allow_download: false, is_public: false, pin: "2468" } });
    const path = `/api/playlist-shares/${(made.body.share as { url: string }).url.split("/").pop()}/request-access`;
    const ask = async (who: Person, pins: string[]) => {
      const out = [];
      for (const pin of pins) out.push((await siteCall(b(), "POST", path, { token: who.token, body: { access_code: pin } })).status);
      return out;
    };
    expect(await ask(bob, [wrong(0), wrong(1), wrong(2), wrong(3), wrong(4), "2468"])).toEqual([403, 403, 403, 403, 429, 429]);
    expect(await sql(b(), `select requester_user_id from public.link_access_requests`)).toEqual([]);
    // Four wrong, then the right one: the count of the next visit starts from nothing.
    expect(await ask(carol, [wrong(0), wrong(1), wrong(2), wrong(3), "2468"])).toEqual([403, 403, 403, 403, 200]);
    expect(await sql(b(), `select requester_user_id, failures from public.link_pin_failures`)).toEqual([{ requester_user_id: bob.id, failures: 5 }]);
  });

  it("is remembered across a restart of the backend", async () => {
    const dir = await mkdtemp(path.join(tmpdir(), "sonvex-pins-"));
    try {
      const first = await startBackend({ test: true, dataDir: dir, jwtSecret: "a-fixed-secret-of-the-test-run-0123456789" });
      let linkPath: string;
      let bobToken: string;
      try {
        const alice = await account(first, "alice", "alice");
        const bob = await account(first, "bob", "bob");
        bobToken = bob.token;
        const track = await trackOf(first, alice.id, { title: "Kept" });
        const made = await siteCall(first, "POST", "/api/shares", {
          token: alice.token,
          body: { expires_in: null, access_code: "1357", label: null, whitelist: null, username_whitelist: null, allow_download: true, is_private: true, track_id: track, allow_feedback: false },
        });
        linkPath = `/api/shares/${made.body.token}/request-access`;
        const statuses = [];
        for (let i = 0; i < 5; i++) statuses.push((await siteCall(first, "POST", linkPath, { token: bob.token, body: { access_code: wrong(i) } })).status);
        expect(statuses).toEqual([403, 403, 403, 403, 429]);
      } finally {
        await first.close();
      }
      const again = await startBackend({ test: true, dataDir: dir, jwtSecret: "a-fixed-secret-of-the-test-run-0123456789" });
      try {
        expect(await siteCall(again, "POST", linkPath, { token: bobToken, body: { access_code: "1357" } })).toMatchObject({ status: 429, body: { code: "too_many_attempts" } });
      } finally {
        await again.close();
      }
    } finally {
      await rm(dir, { recursive: true, force: true });
    }
  });
});

describe("a link limited to people by username", () => {
  it("stays theirs when a name changes hands, and shows the names they go by now", async () => {
    const alice = await account(b(), "alice", "alice");
    const carol = await account(b(), "carol", "carol");
    const bob = await account(b(), "bob", "bob");
    const dora = await account(b(), "dora", "dora");
    const track = (await storedTrack(alice, "For Carol")).id;
    const privateLink = await trackLink(alice, track, { is_private: true, username_whitelist: ["Carol"] });
    // Not private and without a PIN, but limited all the same.
    const openLink = await trackLink(alice, track, { username_whitelist: ["carol"] });
    const listens = async (who: Person, token: string) => "storage_path" in ((await siteCall(b(), "GET", `/api/shares/${token}`, { token: who.token })).body.track as Row);
    expect([await listens(carol, privateLink), await listens(carol, openLink)]).toEqual([true, true]);

    // Carol renames herself; bob takes her old name.
    expect((await siteCall(b(), "POST", "/api/profile", { token: carol.token, body: { username: "carol_new" } })).status).toBe(200);
    expect((await siteCall(b(), "POST", "/api/profile", { token: bob.token, body: { username: "carol" } })).status).toBe(200);

    for (const token of [privateLink, openLink]) {
      expect(await listens(bob, token)).toBe(false);
      expect(await listens(dora, token)).toBe(false);
      expect(await listens(carol, token)).toBe(true);
      expect((await siteCall(b(), "POST", `/api/shares/${token}/save`, { token: bob.token, body: {} })).status).toBe(403);
      // Bob can still ask the owner, as anyone not listed.
      expect((await siteCall(b(), "POST", `/api/shares/${token}/request-access`, { token: bob.token, body: {} })).body).toEqual({ status: "pending" });
    }
    expect((await siteCall(b(), "GET", `/api/shares/${openLink}`, { token: dora.token })).body.is_private).toBe(true);
    expect(await sql(b(), `select user_id from public.tracks where source_track_id = $1`, [track])).toEqual([]);
    const saved = await siteCall(b(), "POST", `/api/shares/${privateLink}/save`, { token: carol.token, body: {} });
    expect(saved.status).toBe(201);

    const list = (await siteCall(b(), "GET", `/api/shares?track_id=${track}`, { token: alice.token })).body.shares as Row[];
    expect(list.map((l) => l.username_whitelist)).toEqual([["carol_new"], ["carol_new"]]);
  });

  it("made before names were kept as accounts goes to whoever holds each name when the schema moves on", async () => {
    const pg = new PGlite();
    try {
      await applyBootstrap(pg);
      const files = (await readdir(MIGRATIONS_DIR)).filter((f) => f.endsWith(".sql")).sort();
      const moving = files.find((f) => f.startsWith("0028_"))!;
      for (const f of files.filter((f) => f < moving)) await pg.exec(await readFile(path.join(MIGRATIONS_DIR, f), "utf8"));
      const [owner, carol, dave] = [randomUUID(), randomUUID(), randomUUID()];
      await pg.query(`insert into auth.users (id, email) values ($1, 'o@x.io'), ($2, 'c@x.io'), ($3, 'd@x.io')`, [owner, carol, dave]);
      await pg.query(`update public.profiles set username = case id when $1::uuid then 'Carol' when $2::uuid then 'dave' end where id in ($1::uuid, $2::uuid)`, [carol, dave]);
      const track = (await pg.query<{ id: string }>(`insert into public.tracks (user_id, file_size, storage_path) values ($1, 1, $2) returning id`, [owner, `${owner}/t.mp3`])).rows[0].id;
      const link = (token: string, names: string[] | null) =>
        pg.query(
          `insert into public.track_share_links (track_id, owner_user_id, token, username_whitelist, allow_download, is_private, allow_feedback)
           values ($1, $2, $3, $4, true, false, false)`,
          [track, owner, token.padEnd(32, "x"), names],
        );
      await link("both", ["carol", "dave"]);
      await link("gone", ["nobody_now"]);
      await link("open", null);
      await pg.exec(await readFile(path.join(MIGRATIONS_DIR, moving), "utf8"));
      const rows = await pg.query<{ token: string; allowed_user_ids: string[] | null }>(`select left(token, 4) as token, allowed_user_ids from public.track_share_links order by token`);
      expect(rows.rows).toEqual([
        { token: "both", allowed_user_ids: [carol, dave].sort() },
        { token: "gone", allowed_user_ids: [] },
        { token: "open", allowed_user_ids: null },
      ]);
    } finally {
      await pg.close();
    }
  });
});

describe("a private profile in search", () => {
  it("shows only what its public page shows: the username, found by the username alone", async () => {
    const bob = await account(b(), "bob", "bob");
    const alice = await account(b(), "alice", "alice_h");
    const dora = await account(b(), "dora", "dora_h");
    await sql(b(), `update public.profiles set display_name = 'Alice Hidden', avatar_path = $2 where id = $1`, [alice.id, `${alice.id}/me.jpg`]);
    await sql(b(), `update public.profiles set display_name = 'Dora Hidden', avatar_path = $2, is_public = true where id = $1`, [dora.id, `${dora.id}/me.jpg`]);
    const search = async (q: string) => (await siteCall(b(), "GET", `/api/search?q=${encodeURIComponent(q)}`, { token: bob.token })).body.profiles as Row[];
    const page = (await siteCall(b(), "GET", "/api/public-profile/alice_h", { token: bob.token })).body;
    expect([page.is_public, page.display_name, page.avatar_url]).toEqual([false, null, null]);

    expect(await search("_h")).toEqual([
      { id: alice.id, username: "alice_h", display_name: null, avatar_path: null },
      { id: dora.id, username: "dora_h", display_name: "Dora Hidden", avatar_path: `${dora.id}/me.jpg` },
    ]);
    // The hidden name finds the public profile only.
    expect((await search("Hidden")).map((p) => p.username)).toEqual(["dora_h"]);
  });
});

describe("a play", () => {
  it("happens when the server says: a player cannot set its time, which the owner's analytics count by", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const track = await trackOf(b(), alice.id, { title: "Counted" });
    await sql(b(), `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [track, alice.id, bob.id]);
    const days = 20;
    const backdated = new Date(Date.now() - days * 86_400_000).toISOString();

    const plays = as(bob).from("user_play_events");
    const forged = await plays.insert({ user_id: bob.id, track_id: track, created_at: backdated });
    expect([forged.status, forged.error?.code]).toEqual([403, "42501"]);
    const chosenId = await plays.insert({ id: randomUUID(), user_id: bob.id, track_id: track });
    expect(chosenId.error?.code).toBe("42501");
    expect((await plays.insert({ user_id: bob.id, track_id: track })).error).toBeNull();

    const overview = (await siteCall(b(), "GET", "/api/analytics/overview", { token: alice.token })).body;
    const byDay = overview.playsByDay as { date: string; plays: number }[];
    expect(overview.totalPlays).toBe(1);
    expect(byDay.find((d) => d.date === backdated.slice(0, 10))?.plays).toBe(0);
    // The last day of the period is today.
    expect(byDay.at(-1)?.plays).toBe(1);
  });
});
