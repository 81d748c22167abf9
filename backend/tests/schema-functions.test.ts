// The functions the page calls, for the owner, a share recipient (accepted
// and pending), a playlist's owner and collaborator, and a stranger; and
// the storage policies that decide who may write and sign which object.
import { randomUUID } from "node:crypto";
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { addToPlaylist, affectedAs, collaborator, ids, playlist, publishKey, rowsAs, share, track, users } from "./schema-fixtures.js";
import type { RunningBackend } from "../src/backend.js";

const ctx = useBackend({ site: false });
const b = () => ctx.b;

// alice owns a1 (encrypted, shared with bob and accepted), a2 (plain with a
// web copy, offered to carol, still pending) and a3 (kept to herself).
// Her playlist p holds a2, dave's encrypted d1 (which dave put in) and a1;
// dave collaborates on it. eve is a stranger with a track of her own.
async function world(bk: RunningBackend) {
  const u = await users(bk, "alice", "bob", "carol", "dave", "eve");
  await sql(bk, `update public.profiles set username = 'alice', display_name = 'Alice A.' where id = $1`, [u.alice]);
  const a1File = randomUUID();
  const a1 = await track(bk, u.alice, { encrypted: true, fileId: a1File, title: "one" });
  const a2 = await track(bk, u.alice, { web: true, title: "two" });
  const a3 = await track(bk, u.alice, { title: "three" });
  const d1 = await track(bk, u.dave, { encrypted: true, title: "dave's" });
  const e1 = await track(bk, u.eve);
  const bobShare = await share(bk, a1, u.alice, u.bob, "accepted");
  const carolShare = await share(bk, a2, u.alice, u.carol, "pending");
  const p = await playlist(bk, u.alice);
  const items = [await addToPlaylist(bk, p, a2, 0), await addToPlaylist(bk, p, d1, 1, u.dave), await addToPlaylist(bk, p, a1, 2)];
  await collaborator(bk, p, u.dave, null);
  return { u, a1, a1File, a2, a3, d1, e1, bobShare, carolShare, p, items };
}

const rpc = (name: string, args = "") => `select * from public.${name}(${args})`;

describe("get_accessible_tracks", () => {
  it("answers the tracks each caller may play among those asked for", async () => {
    const w = await world(b());
    const all = [w.a1, w.a2, w.a3, w.d1, w.e1, randomUUID()];
    const playable = async (who: string) =>
      ids(await rowsAs(b(), who, rpc("get_accessible_tracks", "$1::uuid[]"), [all]));
    expect(await playable(w.u.alice)).toEqual([w.a1, w.a2, w.a3, w.d1].sort());
    expect(await playable(w.u.bob)).toEqual([w.a1]);
    expect(await playable(w.u.carol)).toEqual([]);
    expect(await playable(w.u.dave)).toEqual([w.a1, w.a2, w.d1].sort());
    expect(await playable(w.u.eve)).toEqual([w.e1]);
    // Only the ids asked for, with the row as the tracks table has it.
    const row = await rowsAs(b(), w.u.bob, rpc("get_accessible_tracks", "$1::uuid[]"), [[w.a1, w.a2]]);
    expect(row).toMatchObject([
      { id: w.a1, user_id: w.u.alice, title: "one", storage_path: `${w.u.alice}/${w.a1}.svxe`, encryption_version: 1, file_id: w.a1File, chunk_size: 65536 },
    ]);
    // Accepting the invitation opens the track; leaving the playlist closes it.
    await sql(b(), `update public.track_user_shares set status = 'accepted' where id = $1`, [w.carolShare]);
    await sql(b(), `delete from public.playlist_collaborators where user_id = $1`, [w.u.dave]);
    expect(await playable(w.u.carol)).toEqual([w.a2]);
    expect(await playable(w.u.dave)).toEqual([w.d1]);
  });

  it("answers nothing to anonymous callers, who may not call it", async () => {
    const w = await world(b());
    const anon = b().services.db.asRole("anon", { role: "anon" }, (tx) =>
      tx.query(rpc("get_accessible_tracks", "$1::uuid[]"), [[w.a1]]),
    );
    await expect(anon).rejects.toThrow(/permission denied for function/);
  });
});

describe("missing_track_key_grants", () => {
  it("lists the recipients with a key who lack a current grant of the caller's encrypted tracks", async () => {
    const w = await world(b());
    const keys = {
      alice: await publishKey(b(), w.u.alice),
      bob: await publishKey(b(), w.u.bob),
      carol: await publishKey(b(), w.u.carol),
      dave: await publishKey(b(), w.u.dave),
    };
    const missing = async (who: string) =>
      (await rowsAs<Record<string, string>>(b(), who, rpc("missing_track_key_grants"))).map(
        (r) => `${r.track_id === w.a1 ? "a1" : r.track_id === w.d1 ? "d1" : r.track_id}>${Object.entries(w.u).find(([, id]) => id === r.recipient_user_id)?.[0]}`,
      ).sort();
    // carol's share is pending and a2 is plain; eve has no key and no access.
    expect(await missing(w.u.alice)).toEqual(["a1>bob", "a1>dave"]);
    // dave's track stands in alice's playlist: alice is owed a grant.
    expect(await missing(w.u.dave)).toEqual(["d1>alice"]);
    expect(await missing(w.u.bob)).toEqual([]);

    const rows = await rowsAs(b(), w.u.alice, rpc("missing_track_key_grants"));
    expect(rows.find((r) => r.recipient_user_id === w.u.bob)).toEqual({
      track_id: w.a1,
      file_id: w.a1File,
      recipient_user_id: w.u.bob,
      recipient_key_id: keys.bob,
      recipient_public_key: `pk-${keys.bob}`,
    });

    const grant = (recipient: string, fileId: string, keyId: string) =>
      affectedAs(
        b(),
        w.u.alice,
        `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
         values ($1, $2, $3, $4, 'w', $5)
         on conflict (track_id, recipient_user_id) do update set file_id = excluded.file_id, recipient_key_id = excluded.recipient_key_id`,
        [w.a1, fileId, recipient, keyId, w.u.alice],
      );
    await grant(w.u.bob, w.a1File, keys.bob);
    await grant(w.u.dave, randomUUID(), keys.dave); // a grant of an older file
    expect(await missing(w.u.alice)).toEqual(["a1>dave"]);
    await grant(w.u.dave, w.a1File, keys.dave);
    expect(await missing(w.u.alice)).toEqual([]);
    // bob starts over with a new key; a re-upload gives a1 a new file.
    await publishKey(b(), w.u.bob);
    expect(await missing(w.u.alice)).toEqual(["a1>bob"]);
    await sql(b(), `update public.tracks set file_id = $1 where id = $2`, [randomUUID(), w.a1]);
    expect(await missing(w.u.alice)).toEqual(["a1>bob", "a1>dave"]);
    // Without a key of the recipient there is nothing to wrap for.
    await sql(b(), `delete from public.user_keys where user_id = $1`, [w.u.dave]);
    expect(await missing(w.u.alice)).toEqual(["a1>bob"]);
  });
});

describe("get_tracks_shared_with_me", () => {
  it("answers the caller's accepted shares with the owner's names and the track", async () => {
    const w = await world(b());
    // A private profile shows its username alone, as its public page does.
    expect((await rowsAs(b(), w.u.bob, rpc("get_tracks_shared_with_me"))).map((r) => [r.owner_username, r.owner_display_name])).toEqual([["alice", null]]);
    await sql(b(), `update public.profiles set is_public = true where id = $1`, [w.u.alice]);
    expect(await rowsAs(b(), w.u.bob, rpc("get_tracks_shared_with_me"))).toEqual([
      {
        share_id: w.bobShare,
        shared_at: expect.any(Date),
        owner_username: "alice",
        owner_display_name: "Alice A.",
        track: {
          id: w.a1,
          title: "one",
          artist: null,
          album: null,
          storage_path: `${w.u.alice}/${w.a1}.svxe`,
          format: null,
          duration: null,
          cover_art_path: null,
          encryption_version: 1,
          web_storage_path: null,
        },
      },
    ]);
    expect(await rowsAs(b(), w.u.carol, rpc("get_tracks_shared_with_me"))).toEqual([]);
    expect(await rowsAs(b(), w.u.alice, rpc("get_tracks_shared_with_me"))).toEqual([]);
    expect(await rowsAs(b(), w.u.dave, rpc("get_tracks_shared_with_me"))).toEqual([]);
    await sql(b(), `update public.track_user_shares set status = 'accepted' where id = $1`, [w.carolShare]);
    expect(
      (await rowsAs<{ share_id: string; track: { id: string; web_storage_path: string } }>(b(), w.u.carol, rpc("get_tracks_shared_with_me"))).map(
        (r) => [r.share_id, r.track.id, r.track.web_storage_path],
      ),
    ).toEqual([[w.carolShare, w.a2, `${w.u.alice}/web/${w.a2}.mp3`]]);
  });
});

describe("get_playlist_tracks", () => {
  it("answers every member's items in order to the owner and collaborators, and nothing to others", async () => {
    const w = await world(b());
    const again = await addToPlaylist(b(), w.p, w.a2, 3);
    const items = async (who: string) =>
      (await rowsAs<Record<string, unknown>>(b(), who, rpc("get_playlist_tracks", "$1"), [w.p])).map((r) => [
        r.playlist_track_id,
        r.sort_position,
        r.track_id,
        r.track_user_id,
      ]);
    const want = [
      [w.items[0], 0, w.a2, w.u.alice],
      [w.items[1], 1, w.d1, w.u.dave],
      [w.items[2], 2, w.a1, w.u.alice],
      [again, 3, w.a2, w.u.alice],
    ];
    expect(await items(w.u.alice)).toEqual(want);
    expect(await items(w.u.dave)).toEqual(want);
    expect(await items(w.u.bob)).toEqual([]);
    expect(await items(w.u.eve)).toEqual([]);
    const [first] = await rowsAs(b(), w.u.dave, rpc("get_playlist_tracks", "$1"), [w.p]);
    expect(Object.keys(first).sort()).toEqual(
      [
        "playlist_track_id", "sort_position", "track_id", "track_user_id", "title", "artist", "album", "duration",
        "format", "bitrate", "file_size", "storage_path", "cover_art_path", "year", "original_filename",
      ].sort(),
    );
    expect(first).toMatchObject({ title: "two", file_size: 1000, storage_path: `${w.u.alice}/${w.a2}.mp3`, original_filename: "song.mp3" });
  });
});

describe("storage policies", () => {
  const insertObject = `insert into storage.objects (bucket_id, name, owner) values ($1, $2, auth.uid())`;

  it("let a user write under the own folder of tracks and covers only", async () => {
    const { u, a1 } = await world(b());
    const t = randomUUID();
    const cases: [string, string, string, boolean][] = [
      ["alice", "tracks", `${u.alice}/${t}.mp3`, true],
      ["alice", "tracks", `${u.alice}/${t}.svxe`, true],
      ["alice", "tracks", `${u.alice}/web/${t}.mp3`, true],
      ["alice", "tracks", `${u.alice}/${t}_v1767225600000.flac`, true],
      ["alice", "covers", `${u.alice}/${t}.jpg`, true],
      ["bob", "tracks", `${u.alice}/${a1}.mp3`, false],
      ["bob", "tracks", `${t}.mp3`, false],
      ["bob", "covers", `${u.alice}/${t}.png`, false],
      ["alice", "avatars", `${u.alice}/avatar.jpg`, false],
      ["alice", "downloads", "desktop/latest.json", false],
    ];
    for (const [who, bucket, name, ok] of cases) {
      const write = affectedAs(b(), u[who], insertObject, [bucket, name]);
      if (ok) await expect(write, `${who} ${bucket}/${name}`).resolves.toBe(1);
      else await expect(write, `${who} ${bucket}/${name}`).rejects.toThrow(/row-level security/);
    }
    // The web site and the release process write as the service.
    const service = await b().services.db.asRole("service_role", { role: "service_role" }, async (tx) => {
      await tx.query(`insert into storage.objects (bucket_id, name) values ('avatars', $1), ('downloads', 'desktop/latest.json')`, [`${u.alice}/a.jpg`]);
      return (await tx.query(`select count(*)::int as n from storage.objects where bucket_id in ('avatars', 'downloads')`)).rows;
    });
    expect(service).toEqual([{ n: 2 }]);
  });

  it("let whoever may play a track read the objects its row names, and only those", async () => {
    const w = await world(b());
    const { u } = w;
    const objects: Record<string, [string, string]> = {
      a1: ["tracks", `${u.alice}/${w.a1}.svxe`],
      a2: ["tracks", `${u.alice}/${w.a2}.mp3`],
      a2web: ["tracks", `${u.alice}/web/${w.a2}.mp3`],
      a3: ["tracks", `${u.alice}/${w.a3}.mp3`],
      stray: ["tracks", `${u.alice}/not-a-track.mp3`],
      d1: ["tracks", `${u.dave}/${w.d1}.svxe`],
      cover: ["covers", `${u.alice}/${w.a1}.jpg`],
    };
    for (const [bucket, name] of Object.values(objects)) {
      await sql(b(), `insert into storage.objects (bucket_id, name) values ($1, $2)`, [bucket, name]);
    }
    const readable = async (who: string) => {
      const rows = await rowsAs<{ bucket_id: string; name: string }>(b(), who, `select bucket_id, name from storage.objects`);
      return Object.entries(objects)
        .filter(([, [bucket, name]]) => rows.some((r) => r.bucket_id === bucket && r.name === name))
        .map(([k]) => k);
    };
    expect(await readable(u.alice)).toEqual(["a1", "a2", "a2web", "a3", "stray", "d1", "cover"]);
    expect(await readable(u.bob)).toEqual(["a1"]);
    expect(await readable(u.carol)).toEqual([]);
    expect(await readable(u.dave)).toEqual(["a1", "a2", "a2web", "d1"]);
    expect(await readable(u.eve)).toEqual([]);
    const anon = await b().services.db.asRole("anon", { role: "anon" }, async (tx) => (await tx.query(`select name from storage.objects`)).rows);
    expect(anon).toEqual([]);

    // Readers cannot replace or remove; the owner can.
    const [, a1Name] = objects.a1;
    expect(await affectedAs(b(), u.bob, `update storage.objects set metadata = '{}' where name = $1`, [a1Name])).toBe(0);
    expect(await affectedAs(b(), u.dave, `delete from storage.objects where name = $1`, [a1Name])).toBe(0);
    // An upload with x-upsert over an object of another user is refused.
    await expect(
      affectedAs(
        b(),
        u.bob,
        `insert into storage.objects (bucket_id, name) values ('tracks', $1) on conflict (bucket_id, name) do update set metadata = '{}'`,
        [a1Name],
      ),
    ).rejects.toThrow(/row-level security/);
    expect(
      await affectedAs(
        b(),
        u.alice,
        `insert into storage.objects (bucket_id, name) values ('tracks', $1) on conflict (bucket_id, name) do update set metadata = '{"v": 2}'`,
        [a1Name],
      ),
    ).toBe(1);
    expect(await affectedAs(b(), u.alice, `delete from storage.objects where name = $1 returning name`, [a1Name])).toBe(1);
  });
});
