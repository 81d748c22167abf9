// Profiles at the web site's stand-in: the own profile's counts and
// listening statistics; a public profile as a visitor sees it, its
// previews (signed addresses of what plays without decryption) and saves
// into the visitor's library; a private profile shows nothing but its name.
import { describe, expect, it } from "vitest";
import { client, sql, useBackend } from "./harness.js";
import { account, siteCall } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;
const DAY = 86_400_000;

// A signed-in client of the account, to upload its files as the page does.
async function uploader(email: string) {
  const c = client(b());
  const { error } = await c.auth.signInWithPassword({ email, password: "correct horse" });
  expect(error).toBeNull();
  return c;
}

// A track of `userId` with a real file: plain, or encrypted with or without
// a web copy (only the web copy is uploaded then).
async function track(
  c: Awaited<ReturnType<typeof uploader>>,
  userId: string,
  title: string,
  opts: { kind?: "plain" | "encrypted" | "encrypted-web"; duration?: number } = {},
): Promise<string> {
  const kind = opts.kind ?? "plain";
  const id = crypto.randomUUID();
  const storage = kind === "plain" ? `${userId}/${id}.mp3` : `${userId}/${id}.svxe`;
  const web = kind === "encrypted-web" ? `${userId}/web/${id}.mp3` : null;
  const bytes = Buffer.from(`ID3 bytes of ${title}`);
  if (kind === "plain") expect((await c.storage.from("tracks").upload(storage, new Blob([bytes]), { contentType: "audio/mpeg" })).error).toBeNull();
  if (web) expect((await c.storage.from("tracks").upload(web, new Blob([bytes]), { contentType: "audio/mpeg" })).error).toBeNull();
  await sql(
    b(),
    `insert into public.tracks (id, user_id, title, artist, file_size, storage_path, encryption_version, web_storage_path, duration, format)
     values ($1, $2, $3, 'Artist', $4, $5, $6, $7, $8, 'MP3')`,
    [id, userId, title, bytes.length, storage, kind === "plain" ? null : 1, web, opts.duration ?? 180],
  );
  return id;
}

async function plays(userId: string, trackId: string, n: number, daysAgo = 0) {
  const at = new Date(Date.now() - daysAgo * DAY);
  for (let i = 0; i < n; i++) await sql(b(), `insert into public.user_play_events (user_id, track_id, created_at) values ($1, $2, $3)`, [userId, trackId, at]);
}

async function playlist(userId: string, name: string, tracks: string[], opts: { isPublic?: boolean } = {}): Promise<string> {
  const [{ id }] = await sql<{ id: string }>(b(), `insert into public.playlists (user_id, name, is_public) values ($1, $2, $3) returning id`, [
    userId,
    name,
    opts.isPublic ?? true,
  ]);
  for (const [i, t] of tracks.entries()) await sql(b(), `insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [id, t, i]);
  return id;
}

const setProfile = (id: string, set: string) => sql(b(), `update public.profiles set ${set} where id = $1`, [id]);

describe("the own profile", () => {
  it("counts tracks, playlists and plays, and ranks plays by week, month and year with the hours listened", async () => {
    const alice = await account(b(), "alice", "alice");
    const c = await uploader(alice.email);
    const recent = await track(c, alice.id, "Recent", { duration: 1800 });
    const older = await track(c, alice.id, "Older", { duration: 1800 });
    const oldest = await track(c, alice.id, "Oldest", { duration: 1800 });
    await plays(alice.id, recent, 2, 1);
    await plays(alice.id, older, 3, 20);
    await plays(alice.id, oldest, 5, 200);
    await playlist(alice.id, "Mix", [older, recent], { isPublic: false });

    const p = await siteCall(b(), "GET", "/api/profile", { token: alice.token });
    expect(p.status).toBe(200);
    expect(p.body.profile).toMatchObject({ username: "alice", display_name: null, bio: null, avatar_path: null });
    expect(p.body.stats).toEqual({ track_count: 3, playlist_count: 1, play_count: 10 });

    const s = await siteCall(b(), "GET", "/api/profile/stats", { token: alice.token });
    expect(s.status).toBe(200);
    const titles = (k: string) => (s.body[k] as { title: string; play_count: number }[]).map((t) => [t.title, t.play_count]);
    expect(titles("top_tracks_week")).toEqual([["Recent", 2]]);
    expect(titles("top_tracks_month")).toEqual([["Older", 3], ["Recent", 2]]);
    expect(titles("top_tracks_year")).toEqual([["Oldest", 5], ["Older", 3], ["Recent", 2]]);
    // The playlist holds two played tracks: 3 + 2 plays.
    expect((s.body.top_playlists as { name: string; play_count: number }[]).map((l) => [l.name, l.play_count])).toEqual([["Mix", 5]]);
    // Ten plays of half an hour.
    expect(s.body.hours_listened).toBe(5);
    expect(s.body.featured_track_saves).toBe(0);
  });

  it("needs a signed-in user", async () => {
    expect((await siteCall(b(), "GET", "/api/profile")).status).toBe(401);
    expect((await siteCall(b(), "GET", "/api/profile/stats")).status).toBe(401);
  });
});

describe("a public profile", () => {
  it("is 404 for nobody and shows only the name when private", async () => {
    const alice = await account(b(), "alice", "alice");
    const c = await uploader(alice.email);
    const t = await track(c, alice.id, "Hit");
    await setProfile(alice.id, `display_name = 'Alice A', bio = 'hello', featured_track_id = '${t}'`);
    expect((await siteCall(b(), "GET", "/api/public-profile/nobody")).status).toBe(404);
    const r = await siteCall(b(), "GET", "/api/public-profile/ALICE");
    expect(r.status).toBe(200);
    expect(r.body).toMatchObject({ found: true, username: "alice", is_public: false, display_name: null, bio: null, featured_track: null, public_playlists: [] });
    expect((await siteCall(b(), "GET", "/api/public-profile/alice/featured/stream")).status).toBe(404);
  });

  it("shows the featured track only when it plays without decryption, public playlists with their playable tracks, and the figures the owner allows", async () => {
    const alice = await account(b(), "alice", "alice");
    const c = await uploader(alice.email);
    const plain = await track(c, alice.id, "Plain", { duration: 3600 });
    const sealed = await track(c, alice.id, "Sealed", { kind: "encrypted" });
    const web = await track(c, alice.id, "Web", { kind: "encrypted-web" });
    await playlist(alice.id, "Open", [plain, sealed, web]);
    await playlist(alice.id, "Hidden", [plain], { isPublic: false });
    await plays(alice.id, plain, 2);
    await setProfile(alice.id, `is_public = true, featured_track_id = '${sealed}'`);

    let r = await siteCall(b(), "GET", "/api/public-profile/alice");
    expect(r.body.featured_track).toBeNull();
    expect((r.body.public_playlists as { name: string; track_count: number }[]).map((l) => [l.name, l.track_count])).toEqual([["Open", 2]]);
    expect([r.body.top_tracks, r.body.top_playlists, r.body.hours_listened]).toEqual([null, null, null]);

    await setProfile(alice.id, `featured_track_id = '${web}', show_top_tracks = true, show_top_playlists = true, show_hours = true`);
    r = await siteCall(b(), "GET", "/api/public-profile/alice");
    expect(r.body.featured_track).toMatchObject({ title: "Web", artist: "Artist", save_count: 0 });
    expect((r.body.top_tracks as { title: string; play_count: number }[]).map((t) => [t.title, t.play_count])).toEqual([["Plain", 2]]);
    expect((r.body.top_playlists as { name: string }[]).map((l) => l.name)).toEqual(["Open"]);
    expect(r.body.hours_listened).toBe(2);
  });

  it("previews play from signed addresses; tracks outside the playlist or sealed ones are refused", async () => {
    const alice = await account(b(), "alice", "alice");
    const c = await uploader(alice.email);
    const plain = await track(c, alice.id, "Plain");
    const sealed = await track(c, alice.id, "Sealed", { kind: "encrypted" });
    const other = await track(c, alice.id, "Other");
    const list = await playlist(alice.id, "Open", [plain, sealed]);
    await setProfile(alice.id, `is_public = true, featured_track_id = '${plain}'`);

    const featured = await siteCall(b(), "GET", "/api/public-profile/alice/featured/stream");
    expect(featured.status).toBe(200);
    expect(await (await fetch(featured.body.url as string)).text()).toBe("ID3 bytes of Plain");

    const tracks = await siteCall(b(), "GET", `/api/public-profile/playlist/${list}`);
    expect((tracks.body.tracks as { title: string; duration: number }[]).map((t) => [t.title, t.duration])).toEqual([["Plain", 180]]);
    const stream = await siteCall(b(), "POST", `/api/public-profile/playlist/${list}/stream`, { body: { track_id: plain } });
    expect(await (await fetch(stream.body.url as string)).text()).toBe("ID3 bytes of Plain");
    for (const id of [sealed, other]) {
      expect((await siteCall(b(), "POST", `/api/public-profile/playlist/${list}/stream`, { body: { track_id: id } })).status).toBe(404);
    }
    await sql(b(), `update public.playlists set is_public = false where id = $1`, [list]);
    expect((await siteCall(b(), "GET", `/api/public-profile/playlist/${list}`)).status).toBe(404);
  });

  it("saves the featured track as a copy in the visitor's library, once; 401 without a sign-in", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const c = await uploader(alice.email);
    const hit = await track(c, alice.id, "Hit", { kind: "encrypted-web" });
    await setProfile(alice.id, `is_public = true, featured_track_id = '${hit}'`);

    expect((await siteCall(b(), "POST", "/api/public-profile/alice/featured/save")).status).toBe(401);
    const first = await siteCall(b(), "POST", "/api/public-profile/alice/featured/save", { token: bob.token });
    expect([first.status, first.body.already_saved]).toEqual([200, false]);
    const again = await siteCall(b(), "POST", "/api/public-profile/alice/featured/save", { token: bob.token });
    expect(again.body.already_saved).toBe(true);
    expect(((await siteCall(b(), "GET", "/api/public-profile/alice")).body.featured_track as { save_count: number }).save_count).toBe(1);

    const copies = await sql<{ id: string; title: string; storage_path: string; encryption_version: number | null }>(
      b(),
      `select id, title, storage_path, encryption_version from public.tracks where user_id = $1 and source_track_id = $2`,
      [bob.id, hit],
    );
    expect(copies).toHaveLength(1);
    expect(copies[0]).toMatchObject({ title: "Hit", encryption_version: null });
    // Bob reads his copy through the storage face like any track of his.
    const bc = await uploader(bob.email);
    const dl = await bc.storage.from("tracks").download(copies[0].storage_path);
    expect(await dl.data?.text()).toBe("ID3 bytes of Hit");
    // Alice's own track is hers already.
    expect((await siteCall(b(), "POST", "/api/public-profile/alice/featured/save", { token: alice.token })).status).toBe(400);
  });

  it("saves a public playlist with copies of its playable tracks, once", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const c = await uploader(alice.email);
    const one = await track(c, alice.id, "One");
    const sealed = await track(c, alice.id, "Sealed", { kind: "encrypted" });
    const two = await track(c, alice.id, "Two", { kind: "encrypted-web" });
    const list = await playlist(alice.id, "Road trip", [two, sealed, one]);
    await setProfile(alice.id, `is_public = true`);

    expect((await siteCall(b(), "POST", `/api/public-profile/playlist/${list}/save`)).status).toBe(401);
    const saved = await siteCall(b(), "POST", `/api/public-profile/playlist/${list}/save`, { token: bob.token });
    expect(saved.status).toBe(200);
    const rows = await sql<{ name: string; title: string }>(
      b(),
      `select p.name, t.title from public.playlists p join public.playlist_tracks pt on pt.playlist_id = p.id join public.tracks t on t.id = pt.track_id
        where p.user_id = $1 order by pt.position`,
      [bob.id],
    );
    expect(rows).toEqual([
      { name: "Road trip", title: "Two" },
      { name: "Road trip", title: "One" },
    ]);
    const again = await siteCall(b(), "POST", `/api/public-profile/playlist/${list}/save`, { token: bob.token });
    expect(again.body.already_saved).toBe(true);
    expect(await sql(b(), `select 1 from public.playlists where user_id = $1`, [bob.id])).toHaveLength(1);
  });
});
