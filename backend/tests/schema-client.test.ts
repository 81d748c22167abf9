// The project's schema through supabase-js, as the page calls it: the
// library reads that rely on row-level security alone, the one embed, the
// upserts on their conflict keys, the functions, the storage policies and a
// realtime notification, each for the owner and for others.
import { randomBytes, randomUUID } from "node:crypto";
import { afterEach, describe, expect, it } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { client, sql, useBackend } from "./harness.js";
import { createUser, signInTokens } from "../src/auth/admin.js";
import { addToPlaylist, collaborator, playlist, publishKey, share, track } from "./schema-fixtures.js";
import type { RunningBackend } from "../src/backend.js";

const ctx = useBackend({ site: false });
const b = () => ctx.b;

const opened: SupabaseClient[] = [];
afterEach(async () => {
  for (const c of opened.splice(0)) {
    await c.removeAllChannels();
    c.realtime.disconnect();
  }
});

// A page's client, signed in as a new account.
async function signedIn(bk: RunningBackend, name: string): Promise<{ id: string; c: SupabaseClient }> {
  const u = await createUser(bk.services, { email: `${name}@example.com`, password: "correct horse" });
  const s = await signInTokens(bk.services, u.id);
  const c = client(bk);
  const { error } = await c.auth.setSession({ access_token: s.access_token, refresh_token: s.refresh_token });
  if (error) throw error;
  opened.push(c);
  return { id: u.id, c };
}

describe("tables through REST", () => {
  it("answer the page's unfiltered lists with the caller's own rows", async () => {
    const alice = await signedIn(b(), "alice");
    const bob = await signedIn(b(), "bob");
    const a1 = await track(b(), alice.id, { title: "mine" });
    const b1 = await track(b(), bob.id, { title: "theirs" });
    await share(b(), b1, bob.id, alice.id, "accepted");
    const p = await playlist(b(), alice.id, "Own");
    const q = await playlist(b(), bob.id, "Shared with alice");
    await collaborator(b(), q, alice.id);
    await playlist(b(), bob.id, "Bob's own");
    await sql(b(), `insert into public.notifications (user_id, type, title) values ($1, 'track_shared', 'for alice'), ($2, 'track_shared', 'for bob')`, [
      alice.id,
      bob.id,
    ]);

    const tracks = await alice.c.from("tracks").select("id, title, created_at").order("created_at", { ascending: false }).limit(8);
    expect(tracks).toMatchObject({ error: null, data: [{ id: a1, title: "mine" }] });
    const lists = await alice.c.from("playlists").select("id, name, cover_art_path").order("created_at", { ascending: false }).limit(8);
    expect(lists.error).toBeNull();
    expect(lists.data?.map((r) => r.id).sort()).toEqual([p, q].sort());
    const notes = await alice.c.from("notifications").select("id, title, body, metadata, created_at").eq("type", "track_shared");
    expect(notes.data?.map((r) => r.title)).toEqual(["for alice"]);
    const profile = await alice.c.from("profiles").select("username, display_name").eq("id", alice.id).maybeSingle();
    expect(profile).toMatchObject({ error: null, data: { username: null, display_name: null } });
    expect((await alice.c.from("profiles").select("username").eq("id", bob.id).maybeSingle()).data).toBeNull();
    const links = await alice.c.from("device_link_requests").select("id");
    expect(links.error?.code).toBe("42501");
  });

  it("embed a playlist item's track along its one reference, null where the track is another member's", async () => {
    const alice = await signedIn(b(), "alice");
    const dave = await signedIn(b(), "dave");
    const a1 = await track(b(), alice.id, { title: "alice's" });
    const d1 = await track(b(), dave.id, { title: "dave's" });
    const p = await playlist(b(), alice.id);
    await addToPlaylist(b(), p, a1, 0);
    await addToPlaylist(b(), p, d1, 1, dave.id);
    await collaborator(b(), p, dave.id, "editor");
    const select = "position, tracks(id, title, artist, storage_path, encryption_version, web_storage_path, format, duration, cover_art_path)";
    const play = async (c: SupabaseClient) =>
      (await c.from("playlist_tracks").select(select).eq("playlist_id", p).order("position", { ascending: true })).data?.map(
        (r) => [r.position, (r.tracks as unknown as { title: string } | null)?.title ?? null],
      );
    expect(await play(alice.c)).toEqual([[0, "alice's"], [1, null]]);
    expect(await play(dave.c)).toEqual([[0, null], [1, "dave's"]]);
    const count = await dave.c.from("playlist_tracks").select("id", { count: "exact", head: true }).eq("playlist_id", p);
    expect(count).toMatchObject({ error: null, count: 2 });
    const items = await dave.c.rpc("get_playlist_tracks", { p_playlist_id: p });
    expect(items.data?.map((r: { title: string; track_user_id: string }) => [r.title, r.track_user_id])).toEqual([
      ["alice's", alice.id],
      ["dave's", dave.id],
    ]);
  });

  it("take the page's writes, upserts on their conflict keys, and refuse the rest", async () => {
    const alice = await signedIn(b(), "alice");
    const bob = await signedIn(b(), "bob");
    const id = randomUUID();
    const insert = await alice.c.from("tracks").insert({
      id,
      user_id: alice.id,
      title: "Song",
      artist: null,
      album: null,
      year: 2001,
      duration: 180,
      bitrate: 320,
      format: "MP3",
      bpm: null,
      file_size: 4000,
      storage_path: `${alice.id}/${id}.svxe`,
      original_filename: "song.mp3",
      cover_art_path: null,
      encryption_version: 1,
      key_id: randomUUID(),
      file_id: randomUUID(),
      wrapped_file_key: randomBytes(60).toString("base64"),
      chunk_size: 65536,
      plaintext_size: 3900,
      encrypted_size: 4000,
    });
    expect(insert.error).toBeNull();
    const tag = `k1:${"b".repeat(64)}`;
    expect((await alice.c.from("tracks").update({ content_hash: tag }).eq("id", id)).error).toBeNull();
    expect((await alice.c.from("tracks").select("id").eq("user_id", alice.id).eq("content_hash", tag).maybeSingle()).data).toEqual({ id });
    const renamed = await alice.c.from("tracks").update({ title: "Renamed" }).eq("id", id);
    expect(renamed.error?.code).toBe("42501");
    const forged = await bob.c.from("tracks").insert({ user_id: alice.id, title: "x", file_size: 1, storage_path: `${alice.id}/x.mp3` });
    expect(forged.error?.message).toMatch(/row-level security/);

    const keys = (keyId: string, publicKey: string) => ({
      user_id: alice.id,
      key_id: keyId,
      key_version: 1,
      public_key: publicKey,
      recovery_salt: randomBytes(32).toString("base64"),
      recovery_wrapped_account_key: randomBytes(60).toString("base64"),
    });
    const k1 = randomUUID();
    expect((await alice.c.from("user_keys").upsert(keys(k1, "pk1"), { onConflict: "user_id" })).error).toBeNull();
    expect((await alice.c.from("user_keys").upsert(keys(k1, "pk2"), { onConflict: "user_id" })).error).toBeNull();
    expect((await alice.c.from("user_keys").update({ public_key: "pk3" }).eq("user_id", alice.id).eq("key_id", k1)).error).toBeNull();
    expect((await alice.c.from("user_keys").select("key_id, public_key").eq("user_id", alice.id).maybeSingle()).data).toEqual({
      key_id: k1,
      public_key: "pk3",
    });
    expect((await bob.c.from("user_keys").upsert(keys(randomUUID(), "forged"), { onConflict: "user_id" })).error).not.toBeNull();

    await share(b(), id, alice.id, bob.id, "accepted");
    const bobKey = await publishKey(b(), bob.id);
    const missing = await alice.c.rpc("missing_track_key_grants");
    expect(missing.data).toEqual([
      { track_id: id, file_id: expect.any(String), recipient_user_id: bob.id, recipient_key_id: bobKey, recipient_public_key: `pk-${bobKey}` },
    ]);
    const grant = { ...missing.data![0], wrapped_key: randomBytes(92).toString("base64"), granter_user_id: alice.id };
    delete (grant as Record<string, unknown>).recipient_public_key;
    for (let i = 0; i < 2; i++) {
      expect((await alice.c.from("track_key_grants").upsert([grant], { onConflict: "track_id,recipient_user_id" })).error).toBeNull();
    }
    expect((await alice.c.rpc("missing_track_key_grants")).data).toEqual([]);
    const got = await bob.c.from("track_key_grants").select("track_id, file_id, recipient_key_id, wrapped_key").eq("track_id", id).eq("recipient_user_id", bob.id).maybeSingle();
    expect(got.data).toMatchObject({ track_id: id, recipient_key_id: bobKey, wrapped_key: grant.wrapped_key });

    // The recipient plays it through the function, records the play, and
    // sees it shared.
    const row = await bob.c.rpc("get_accessible_tracks", { p_track_ids: [id] });
    expect(row.data).toMatchObject([{ id, user_id: alice.id, storage_path: `${alice.id}/${id}.svxe` }]);
    expect((await bob.c.from("user_play_events").insert({ user_id: bob.id, track_id: id })).error).toBeNull();
    const shared = await bob.c.rpc("get_tracks_shared_with_me");
    expect(shared.data).toMatchObject([{ owner_username: null, track: { id, title: "Song", encryption_version: 1 } }]);
    const shareId = (shared.data as { share_id: string }[])[0].share_id;
    expect((await bob.c.from("track_user_shares").delete().eq("id", shareId)).error).toBeNull();
    expect((await bob.c.rpc("get_accessible_tracks", { p_track_ids: [id] })).data).toEqual([]);

    expect((await alice.c.from("profiles").update({ featured_track_id: id }).eq("id", alice.id)).error).toBeNull();
    expect((await alice.c.from("profiles").select("featured_track_id").eq("id", alice.id).maybeSingle()).data).toEqual({ featured_track_id: id });
  });
});

describe("storage through storage-js", () => {
  it("writes under the own folder and signs what the caller may play", async () => {
    const alice = await signedIn(b(), "alice");
    const bob = await signedIn(b(), "bob");
    const eve = await signedIn(b(), "eve");
    const id = randomUUID();
    const file = new File([randomBytes(2048)], "song.mp3", { type: "audio/mpeg" });
    expect((await alice.c.storage.from("tracks").upload(`${alice.id}/${id}.mp3`, file)).error).toBeNull();
    expect((await bob.c.storage.from("tracks").upload(`${alice.id}/${randomUUID()}.mp3`, file)).error).not.toBeNull();
    const cover = new File([randomBytes(100)], "cover.jpg", { type: "image/jpeg" });
    for (let i = 0; i < 2; i++) {
      expect((await alice.c.storage.from("covers").upload(`${alice.id}/${id}.jpg`, cover, { upsert: true, contentType: "image/jpeg" })).error).toBeNull();
    }
    expect((await alice.c.storage.from("avatars").upload(`${alice.id}/avatar.jpg`, cover)).error).not.toBeNull();

    await sql(
      b(),
      `insert into public.tracks (id, user_id, title, file_size, storage_path) values ($1, $2, 'Song', 2048, $3)`,
      [id, alice.id, `${alice.id}/${id}.mp3`],
    );
    await share(b(), id, alice.id, bob.id, "accepted");
    const path = `${alice.id}/${id}.mp3`;
    const signed = await bob.c.storage.from("tracks").createSignedUrl(path, 3600);
    expect(signed.error).toBeNull();
    const res = await fetch(signed.data!.signedUrl, { headers: { Range: "bytes=0-9" } });
    expect(res.status).toBe(206);
    expect((await res.arrayBuffer()).byteLength).toBe(10);
    expect((await eve.c.storage.from("tracks").createSignedUrl(path, 3600)).error).not.toBeNull();
    expect((await bob.c.storage.from("tracks").remove([path])).data).toEqual([]);
    const publicCover = await fetch(`${b().url}/storage/v1/object/public/covers/${alice.id}/${id}.jpg?ambient=1`);
    expect(publicCover.status).toBe(200);
  });
});

describe("realtime", () => {
  it("brings a new notification to its recipient's channel only", async () => {
    const alice = await signedIn(b(), "alice");
    const bob = await signedIn(b(), "bob");
    const got: Record<string, string[]> = { alice: [], bob: [] };
    const subscribe = (who: "alice" | "bob", user: { id: string; c: SupabaseClient }) =>
      new Promise<void>((resolve, reject) => {
        user.c
          .channel(`notifications:${user.id}`)
          .on("postgres_changes", { event: "INSERT", schema: "public", table: "notifications", filter: `user_id=eq.${alice.id}` }, (p) =>
            got[who].push((p.new as { title: string }).title),
          )
          .subscribe((status, err) => {
            if (status === "SUBSCRIBED") resolve();
            else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
          });
      });
    await subscribe("alice", alice);
    // bob listens for alice's rows: the policies keep them from him.
    await subscribe("bob", bob);
    await sql(b(), `insert into public.notifications (user_id, type, title) values ($1, 'track_shared', 'hello')`, [alice.id]);
    await b().services.db.settled();
    await expect.poll(() => got.alice, { timeout: 20_000 }).toEqual(["hello"]);
    // A change for alice's channel that arrives after bob's would have.
    await sql(b(), `insert into public.notifications (user_id, type, title) values ($1, 'track_shared', 'again')`, [alice.id]);
    await expect.poll(() => got.alice, { timeout: 20_000 }).toEqual(["hello", "again"]);
    expect(got.bob).toEqual([]);
  });
});
