// The project's tables under the API roles: what the owner, a share
// recipient, a collaborator and a stranger may read and change directly,
// the username and other hard rules, the profiles trigger, and what a
// track's deletion takes with it.
import { randomUUID } from "node:crypto";
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import {
  addToPlaylist,
  affectedAs,
  asUser,
  collaborator,
  ids,
  playlist,
  publishKey,
  rowsAs,
  share,
  track,
  users,
} from "./schema-fixtures.js";

const ctx = useBackend({ site: false });
const b = () => ctx.b;

const RLS = /row-level security/;
const DENIED = /permission denied/;
const CHECK = /violates check constraint/;

describe("profiles", () => {
  it("get a row with each new account, readable by its owner alone", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    expect(await sql(b(), `select id, username from public.profiles order by id`)).toEqual(
      [{ id: alice, username: null }, { id: bob, username: null }].sort((x, y) => x.id.localeCompare(y.id)),
    );
    expect(await rowsAs(b(), alice, `select id from public.profiles`)).toEqual([{ id: alice }]);
    expect(await rowsAs(b(), alice, `select id from public.profiles where id = $1`, [bob])).toEqual([]);
    const anon = b().services.db.asRole("anon", { role: "anon" }, (tx) => tx.query(`select id from public.profiles`));
    await expect(anon).rejects.toThrow(DENIED);
  });

  it("take usernames of 3 to 20 letters, digits and underscores only", async () => {
    const { alice } = await users(b(), "alice");
    const cases: [string, boolean][] = [
      ["abc", true],
      ["A_b_9", true],
      ["x".repeat(20), true],
      ["ab", false],
      ["x".repeat(21), false],
      ["with space", false],
      ["hy-phen", false],
      ["dot.ted", false],
      ["ünï", false],
      ["", false],
    ];
    for (const [username, ok] of cases) {
      const set = sql(b(), `update public.profiles set username = $1 where id = $2`, [username, alice]);
      if (ok) await expect(set, username).resolves.toBeDefined();
      else await expect(set, username).rejects.toThrow(CHECK);
    }
  });

  it("keep usernames unique without regard to case, and limit names and bios", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    await sql(b(), `update public.profiles set username = 'Alice' where id = $1`, [alice]);
    await expect(sql(b(), `update public.profiles set username = 'aLICE' where id = $1`, [bob])).rejects.toThrow(/duplicate key/);
    await sql(b(), `update public.profiles set display_name = $1, bio = $2 where id = $3`, ["d".repeat(50), "b".repeat(200), bob]);
    await expect(sql(b(), `update public.profiles set display_name = $1 where id = $2`, ["d".repeat(51), bob])).rejects.toThrow(CHECK);
    await expect(sql(b(), `update public.profiles set bio = $1 where id = $2`, ["b".repeat(201), bob])).rejects.toThrow(CHECK);
  });

  it("let the owner feature an own track and change nothing else", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    const mine = await track(b(), alice);
    const theirs = await track(b(), bob);
    expect(await affectedAs(b(), alice, `update public.profiles set featured_track_id = $1 where id = $2`, [mine, alice])).toBe(1);
    await expect(
      affectedAs(b(), alice, `update public.profiles set featured_track_id = $1 where id = $2`, [theirs, alice]),
    ).rejects.toThrow(RLS);
    expect(await affectedAs(b(), bob, `update public.profiles set featured_track_id = null where id = $1`, [alice])).toBe(0);
    for (const stmt of [
      `update public.profiles set username = 'sneaky' where id = $1`,
      `update public.profiles set is_public = true where id = $1`,
      `delete from public.profiles where id = $1`,
    ]) {
      await expect(affectedAs(b(), alice, stmt, [alice])).rejects.toThrow(DENIED);
    }
    await expect(affectedAs(b(), alice, `insert into public.profiles (id) values ($1)`, [randomUUID()])).rejects.toThrow(DENIED);
    expect(await sql(b(), `select featured_track_id from public.profiles where id = $1`, [alice])).toEqual([{ featured_track_id: mine }]);
  });
});

describe("tracks", () => {
  it("are the owner's alone: read, added, updated, removed", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    const a = await track(b(), alice);
    const bb = await track(b(), bob);
    expect(ids(await rowsAs(b(), alice, `select id from public.tracks`))).toEqual([a]);
    expect(await rowsAs(b(), bob, `select id from public.tracks where id = $1`, [a])).toEqual([]);
    // An accepted share does not show the row itself (the functions do).
    await share(b(), a, alice, bob);
    expect(ids(await rowsAs(b(), bob, `select id from public.tracks`))).toEqual([bb]);

    const hash = `k1:${"a".repeat(64)}`;
    expect(await affectedAs(b(), bob, `update public.tracks set content_hash = $1 where id = $2`, [hash, a])).toBe(0);
    expect(await affectedAs(b(), bob, `delete from public.tracks where id = $1`, [a])).toBe(0);
    expect(await affectedAs(b(), alice, `update public.tracks set content_hash = $1 where id = $2`, [hash, a])).toBe(1);

    const id = randomUUID();
    const insert = `insert into public.tracks (id, user_id, title, file_size, storage_path) values ($1, $2, 't', 5, $3)`;
    expect(await affectedAs(b(), alice, insert, [id, alice, `${alice}/${id}.mp3`])).toBe(1);
    await expect(affectedAs(b(), alice, insert, [randomUUID(), bob, `${bob}/x.mp3`])).rejects.toThrow(RLS);
    // A row of one's own that names another user's object.
    await expect(affectedAs(b(), alice, insert, [randomUUID(), alice, `${bob}/${bb}.mp3`])).rejects.toThrow(/tracks_storage_path_in_own_folder/);
    await expect(
      affectedAs(b(), alice, `update public.tracks set web_storage_path = $1 where id = $2`, [`${alice}/${a}.mp3`, a]),
    ).rejects.toThrow(/tracks_web_storage_path_in_own_folder/);
    expect(await affectedAs(b(), alice, `delete from public.tracks where id = $1`, [id])).toBe(1);
    expect(ids(await sql(b(), `select id from public.tracks`))).toEqual([a, bb].sort());
  });

  it("take from clients the page's columns only", async () => {
    const { alice } = await users(b(), "alice");
    const a = await track(b(), alice);
    const src = await track(b(), alice);
    const now = new Date().toISOString();
    // What the upload, the web copy and a saved copy write.
    expect(
      await affectedAs(
        b(),
        alice,
        `update public.tracks set web_storage_path = $1, web_enabled_at = $2, source_track_id = $3, cover_art_path = $4 where id = $5`,
        [`${alice}/web/${a}.mp3`, now, src, `${alice}/${a}.jpg`, a],
      ),
    ).toBe(1);
    const id = randomUUID();
    expect(
      await affectedAs(
        b(),
        alice,
        `insert into public.tracks (id, user_id, title, artist, album, year, duration, bitrate, format, bpm, file_size,
           storage_path, original_filename, cover_art_path, encryption_version, key_id, file_id, wrapped_file_key,
           chunk_size, plaintext_size, encrypted_size)
         values ($1, $2, 'T', null, null, 1999, 200, 320, 'MP3', 120, 100, $3, 'x.mp3', null, 1, $4, $5, 'w', 65536, 100, 150)`,
        [id, alice, `${alice}/${id}.svxe`, randomUUID(), randomUUID()],
      ),
    ).toBe(1);
    for (const [stmt, params] of [
      [`update public.tracks set title = 'renamed' where id = $1`, [a]],
      [`update public.tracks set view_count = 1000 where id = $1`, [a]],
      [`update public.tracks set is_public = true where id = $1`, [a]],
      [`update public.tracks set user_id = user_id where id = $1`, [a]],
      [`insert into public.tracks (user_id, file_size, storage_path, download_count) values ($1, 1, $2, 9)`, [alice, `${alice}/y.mp3`]],
      [`truncate public.tracks`, []],
    ] as const) {
      await expect(affectedAs(b(), alice, stmt, [...params])).rejects.toThrow(DENIED);
    }
  });

  it("take duplicate tags of the two kinds only", async () => {
    const { alice } = await users(b(), "alice");
    const a = await track(b(), alice);
    const cases: [string, boolean][] = [
      [`k1:${"0123456789abcdef".repeat(4)}`, true],
      [`p1:${"f".repeat(64)}`, true],
      [`k1:${"A".repeat(64)}`, false],
      [`p2:${"a".repeat(64)}`, false],
      [`k1:${"a".repeat(63)}`, false],
      ["a".repeat(64), false],
    ];
    for (const [tag, ok] of cases) {
      const set = affectedAs(b(), alice, `update public.tracks set content_hash = $1 where id = $2`, [tag, a]);
      if (ok) await expect(set, tag).resolves.toBe(1);
      else await expect(set, tag).rejects.toThrow(CHECK);
    }
  });

  it("take their dependants with them when deleted, and only loosen what refers to them", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    const a = await track(b(), alice, { encrypted: true });
    const copy = await track(b(), bob);
    await sql(b(), `update public.tracks set source_track_id = $1 where id = $2`, [a, copy]);
    await sql(b(), `update public.profiles set featured_track_id = $1 where id = $2`, [a, alice]);
    await share(b(), a, alice, bob);
    const p = await playlist(b(), alice);
    await addToPlaylist(b(), p, a, 0);
    await sql(
      b(),
      `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
       values ($1, $2, $3, $4, 'w', $5)`,
      [a, randomUUID(), bob, randomUUID(), alice],
    );
    await sql(b(), `insert into public.user_play_events (user_id, track_id) values ($1, $2)`, [bob, a]);
    expect(await affectedAs(b(), alice, `delete from public.tracks where id = $1`, [a])).toBe(1);
    const left = await sql(
      b(),
      `select (select source_track_id from public.tracks where id = $1) as source,
              (select featured_track_id from public.profiles where id = $2) as featured,
              (select count(*)::int from public.track_user_shares) as shares,
              (select count(*)::int from public.playlist_tracks) as items,
              (select count(*)::int from public.track_key_grants) as grants,
              (select count(*)::int from public.user_play_events) as plays,
              (select count(*)::int from public.playlists) as playlists`,
      [copy, alice],
    );
    expect(left).toEqual([{ source: null, featured: null, shares: 0, items: 0, grants: 0, plays: 0, playlists: 1 }]);
  });

  it("go with their owner's account, with everything else of it", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    const a = await track(b(), alice);
    await publishKey(b(), alice);
    await playlist(b(), alice);
    await share(b(), a, alice, bob);
    await sql(b(), `delete from auth.users where id = $1`, [alice]);
    const left = await sql(
      b(),
      `select (select count(*)::int from public.tracks) + (select count(*)::int from public.user_keys)
            + (select count(*)::int from public.playlists) + (select count(*)::int from public.track_user_shares)
            + (select count(*)::int from public.profiles where id = $1) as n`,
      [alice],
    );
    expect(left).toEqual([{ n: 0 }]);
  });
});

describe("user_keys", () => {
  it("are upserted on user_id by their owner, and seen by nobody else", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    // What the REST face sends for an upsert with on_conflict=user_id.
    const upsert = `insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key)
      values ($1, $2, 1, $3, 's', 'w')
      on conflict (user_id) do update set key_id = excluded.key_id, key_version = excluded.key_version,
        public_key = excluded.public_key, recovery_salt = excluded.recovery_salt,
        recovery_wrapped_account_key = excluded.recovery_wrapped_account_key`;
    const k1 = randomUUID();
    const k2 = randomUUID();
    expect(await affectedAs(b(), alice, upsert, [alice, k1, "pk1"])).toBe(1);
    expect(await affectedAs(b(), alice, upsert, [alice, k2, "pk2"])).toBe(1);
    expect(await rowsAs(b(), alice, `select key_id, public_key from public.user_keys`)).toEqual([{ key_id: k2, public_key: "pk2" }]);
    expect(await rowsAs(b(), bob, `select key_id from public.user_keys`)).toEqual([]);
    await expect(affectedAs(b(), bob, upsert, [alice, randomUUID(), "forged"])).rejects.toThrow(RLS);
    expect(await affectedAs(b(), bob, `update public.user_keys set public_key = 'x' where user_id = $1`, [alice])).toBe(0);
    await expect(affectedAs(b(), alice, `delete from public.user_keys where user_id = $1`, [alice])).rejects.toThrow(DENIED);
    expect(await sql(b(), `select public_key from public.user_keys`)).toEqual([{ public_key: "pk2" }]);
  });
});

describe("track_key_grants", () => {
  it("are written by the track's owner and read by the recipient", async () => {
    const { alice, bob, eve } = await users(b(), "alice", "bob", "eve");
    const a = await track(b(), alice, { encrypted: true });
    const e = await track(b(), eve, { encrypted: true });
    // alice shared a with bob, who accepted: his grant is owed.
    await share(b(), a, alice, bob);
    const upsert = `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
      values ($1, $2, $3, $4, $5, $6)
      on conflict (track_id, recipient_user_id) do update set file_id = excluded.file_id,
        recipient_key_id = excluded.recipient_key_id, wrapped_key = excluded.wrapped_key, granter_user_id = excluded.granter_user_id`;
    const f1 = randomUUID();
    const f2 = randomUUID();
    expect(await affectedAs(b(), alice, upsert, [a, f1, bob, randomUUID(), "w1", alice])).toBe(1);
    expect(await affectedAs(b(), alice, upsert, [a, f2, bob, randomUUID(), "w2", alice])).toBe(1);
    expect(await rowsAs(b(), bob, `select file_id, wrapped_key from public.track_key_grants where track_id = $1`, [a])).toEqual([
      { file_id: f2, wrapped_key: "w2" },
    ]);
    expect(await rowsAs(b(), eve, `select * from public.track_key_grants`)).toEqual([]);
    // Granting another user's track, in one's own name or in the owner's.
    await expect(affectedAs(b(), alice, upsert, [e, f1, bob, randomUUID(), "w", alice])).rejects.toThrow(RLS);
    await expect(affectedAs(b(), bob, upsert, [a, f1, eve, randomUUID(), "w", alice])).rejects.toThrow(RLS);
    // The recipient cannot rewrite or drop its grant.
    expect(await affectedAs(b(), bob, `update public.track_key_grants set wrapped_key = 'x'`)).toBe(0);
    await expect(affectedAs(b(), alice, `delete from public.track_key_grants`)).rejects.toThrow(DENIED);
    expect(await sql(b(), `select wrapped_key from public.track_key_grants`)).toEqual([{ wrapped_key: "w2" }]);
  });
});

describe("playlists", () => {
  async function setup() {
    const u = await users(b(), "owner", "editor", "viewer", "stranger");
    const mine = await track(b(), u.owner);
    const theirs = await track(b(), u.editor);
    const p = await playlist(b(), u.owner, "Shared");
    const other = await playlist(b(), u.owner, "Private");
    await addToPlaylist(b(), p, mine, 0);
    await addToPlaylist(b(), p, theirs, 1, u.editor);
    await addToPlaylist(b(), other, mine, 0);
    const ce = await collaborator(b(), p, u.editor, "editor");
    const cv = await collaborator(b(), p, u.viewer, null);
    return { u, mine, theirs, p, other, ce, cv };
  }

  it("show the owner and the collaborators what their membership gives, and strangers nothing", async () => {
    const { u, mine, theirs, p, other, ce, cv } = await setup();
    const seen = async (who: string) => ({
      playlists: ids(await rowsAs(b(), who, `select id from public.playlists`)),
      items: (await rowsAs(b(), who, `select playlist_id from public.playlist_tracks`)).length,
      collaborators: ids(await rowsAs(b(), who, `select id from public.playlist_collaborators`)),
    });
    expect(await seen(u.owner)).toEqual({ playlists: [p, other].sort(), items: 3, collaborators: [ce, cv].sort() });
    expect(await seen(u.editor)).toEqual({ playlists: [p], items: 2, collaborators: [ce] });
    expect(await seen(u.viewer)).toEqual({ playlists: [p], items: 2, collaborators: [cv] });
    expect(await seen(u.stranger)).toEqual({ playlists: [], items: 0, collaborators: [] });

    // The embed tracks(...) along track_id: another member's track is hidden.
    const embed = `select pt.position, t.id from public.playlist_tracks pt left join public.tracks t on t.id = pt.track_id
                   where pt.playlist_id = $1 order by pt.position`;
    expect(await rowsAs(b(), u.owner, embed, [p])).toEqual([{ position: 0, id: mine }, { position: 1, id: null }]);
    expect(await rowsAs(b(), u.editor, embed, [p])).toEqual([{ position: 0, id: null }, { position: 1, id: theirs }]);
  });

  it("let the owner change the description only, and members nothing", async () => {
    const { u, p } = await setup();
    expect(await affectedAs(b(), u.owner, `update public.playlists set description = 'tunes' where id = $1`, [p])).toBe(1);
    expect(await affectedAs(b(), u.editor, `update public.playlists set description = 'mine now' where id = $1`, [p])).toBe(0);
    await expect(affectedAs(b(), u.owner, `update public.playlists set name = 'x' where id = $1`, [p])).rejects.toThrow(DENIED);
    await expect(affectedAs(b(), u.owner, `insert into public.playlists (user_id, name) values ($1, 'x')`, [u.owner])).rejects.toThrow(DENIED);
    for (const stmt of [
      `delete from public.playlist_tracks where playlist_id = $1`,
      `delete from public.playlist_collaborators where playlist_id = $1`,
      `update public.playlist_collaborators set role = 'editor' where playlist_id = $1`,
    ]) {
      await expect(affectedAs(b(), u.owner, stmt, [p])).rejects.toThrow(DENIED);
      await expect(affectedAs(b(), u.editor, stmt, [p])).rejects.toThrow(DENIED);
    }
    await expect(affectedAs(b(), u.owner, `update public.playlists set description = $1 where id = $2`, ["d".repeat(301), p])).rejects.toThrow(CHECK);
    expect(await sql(b(), `select description from public.playlists where id = $1`, [p])).toEqual([{ description: "tunes" }]);
  });

  it("keep one playlist per user on the profile, names within limits, and known roles", async () => {
    const { u, p, other } = await setup();
    await sql(b(), `update public.playlists set show_on_profile = true where id = $1`, [p]);
    await expect(sql(b(), `update public.playlists set show_on_profile = true where id = $1`, [other])).rejects.toThrow(/duplicate key/);
    await expect(sql(b(), `update public.playlists set name = '' where id = $1`, [p])).rejects.toThrow(CHECK);
    await expect(sql(b(), `update public.playlists set name = $1 where id = $2`, ["n".repeat(101), p])).rejects.toThrow(CHECK);
    await expect(collaborator(b(), other, u.editor, "admin")).rejects.toThrow(CHECK);
    await expect(collaborator(b(), p, u.editor, "viewer")).rejects.toThrow(/duplicate key/);
  });
});

describe("track_user_shares and notifications", () => {
  it("show a share to its recipient and owner, and let the recipient remove it", async () => {
    const { alice, bob, eve } = await users(b(), "alice", "bob", "eve");
    const a = await track(b(), alice);
    const s = await share(b(), a, alice, bob, "pending");
    expect(await rowsAs(b(), bob, `select id, status from public.track_user_shares`)).toEqual([{ id: s, status: "pending" }]);
    expect(ids(await rowsAs(b(), alice, `select id from public.track_user_shares`))).toEqual([s]);
    expect(await rowsAs(b(), eve, `select id from public.track_user_shares`)).toEqual([]);
    await expect(affectedAs(b(), bob, `update public.track_user_shares set status = 'accepted' where id = $1`, [s])).rejects.toThrow(DENIED);
    await expect(
      affectedAs(b(), eve, `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) values ($1, $2, $3)`, [a, alice, eve]),
    ).rejects.toThrow(DENIED);
    expect(await affectedAs(b(), eve, `delete from public.track_user_shares where id = $1`, [s])).toBe(0);
    expect(await affectedAs(b(), alice, `delete from public.track_user_shares where id = $1`, [s])).toBe(0);
    expect(await affectedAs(b(), bob, `delete from public.track_user_shares where id = $1`, [s])).toBe(1);
    await expect(share(b(), a, alice, bob, "maybe")).rejects.toThrow(CHECK);
    await expect(share(b(), a, alice, alice)).rejects.toThrow(CHECK);
  });

  it("show notifications to their recipient only, and take no writes from clients", async () => {
    const { alice, bob } = await users(b(), "alice", "bob");
    const n = await sql<{ id: string }>(
      b(),
      `insert into public.notifications (user_id, type, title, metadata) values ($1, 'track_shared', 'Hi', '{"track_share_id": "x"}') returning id`,
      [alice],
    );
    expect(await rowsAs(b(), alice, `select id, title, body, metadata, read from public.notifications where type = 'track_shared'`)).toEqual([
      { id: n[0].id, title: "Hi", body: "", metadata: { track_share_id: "x" }, read: false },
    ]);
    expect(await rowsAs(b(), bob, `select id from public.notifications`)).toEqual([]);
    for (const stmt of [
      `update public.notifications set read = true`,
      `delete from public.notifications`,
      `insert into public.notifications (user_id, type) values (auth.uid(), 'x')`,
    ]) {
      await expect(affectedAs(b(), alice, stmt)).rejects.toThrow(DENIED);
    }
  });
});

describe("user_play_events", () => {
  it("record a user's plays of tracks it may play, and show them to no client", async () => {
    const { alice, bob, carol, eve } = await users(b(), "alice", "bob", "carol", "eve");
    const a = await track(b(), alice);
    await share(b(), a, alice, bob, "accepted");
    await share(b(), a, alice, carol, "pending");
    const insert = `insert into public.user_play_events (user_id, track_id) values ($1, $2)`;
    expect(await affectedAs(b(), alice, insert, [alice, a])).toBe(1);
    expect(await affectedAs(b(), bob, insert, [bob, a])).toBe(1);
    await expect(affectedAs(b(), carol, insert, [carol, a])).rejects.toThrow(RLS);
    await expect(affectedAs(b(), eve, insert, [eve, a])).rejects.toThrow(RLS);
    await expect(affectedAs(b(), bob, insert, [alice, a])).rejects.toThrow(RLS);
    // As the REST face writes with return=minimal.
    expect(await rowsAs(b(), bob, `${insert} returning 1 as one`, [bob, a])).toEqual([{ one: 1 }]);
    await expect(rowsAs(b(), alice, `select * from public.user_play_events`)).rejects.toThrow(DENIED);
    expect(await sql(b(), `select count(*)::int as n from public.user_play_events`)).toEqual([{ n: 3 }]);
  });
});

describe("the schema around the tables", () => {
  it("keeps device-link requests from every client role", async () => {
    const { alice } = await users(b(), "alice");
    await sql(
      b(),
      `insert into public.device_link_requests (id, public_key, device_name, poll_token_hash, expires_at)
       values ($1, 'pk', 'Windows PC', 'h', now() + interval '5 minutes')`,
      [randomUUID()],
    );
    await expect(rowsAs(b(), alice, `select * from public.device_link_requests`)).rejects.toThrow(DENIED);
    const anon = b().services.db.asRole("anon", { role: "anon" }, (tx) => tx.query(`select * from public.device_link_requests`));
    await expect(anon).rejects.toThrow(DENIED);
    const service = await b().services.db.asRole("service_role", { role: "service_role" }, async (tx) =>
      (await tx.query(`select device_name from public.device_link_requests`)).rows,
    );
    expect(service).toEqual([{ device_name: "Windows PC" }]);
  });

  it("gives anonymous callers nothing, and every table row-level security", async () => {
    const tables = await sql<{ relname: string; relrowsecurity: boolean }>(
      b(),
      `select c.relname, c.relrowsecurity from pg_class c join pg_namespace n on n.oid = c.relnamespace
       where n.nspname = 'public' and c.relkind = 'r' order by c.relname`,
    );
    expect(tables.map((t) => t.relname)).toEqual([
      "device_link_requests",
      "featured_track_saves",
      "link_access_requests",
      "link_pin_failures",
      "notifications",
      "playlist_collaborators",
      "playlist_saves",
      "playlist_share_links",
      "playlist_tracks",
      "playlists",
      "profiles",
      "track_feedback",
      "track_key_grants",
      "track_share_invites",
      "track_share_links",
      "track_user_shares",
      "track_versions",
      "track_waveforms",
      "tracks",
      "user_keys",
      "user_play_events",
    ]);
    expect(tables.filter((t) => !t.relrowsecurity)).toEqual([]);
    const { alice } = await users(b(), "alice");
    await track(b(), alice);
    for (const t of tables) {
      const read = b().services.db.asRole("anon", { role: "anon" }, (tx) => tx.query(`select * from public.${t.relname}`));
      await expect(read, t.relname).rejects.toThrow(DENIED);
    }
  });

  it("publishes the realtime tables, and links playlist items to tracks once", async () => {
    expect(await sql(b(), `select tablename from pg_publication_tables where pubname = 'supabase_realtime' order by tablename`)).toEqual([
      { tablename: "notifications" },
      { tablename: "playlist_tracks" },
      { tablename: "playlists" },
    ]);
    const fks = await sql(
      b(),
      `select a.attname from pg_constraint c join pg_attribute a on a.attrelid = c.conrelid and a.attnum = any (c.conkey)
       where c.contype = 'f' and c.conrelid = 'public.playlist_tracks'::regclass and c.confrelid = 'public.tracks'::regclass`,
    );
    expect(fks).toEqual([{ attname: "track_id" }]);
  });

  it("lets an account be made by the authentication face with its profile", async () => {
    const res = await fetch(`${b().url}/__test/users`, {
      method: "POST",
      body: JSON.stringify({ email: "new@example.com", password: "secret-password", username: "Newbie" }),
    });
    expect(res.status).toBe(200);
    const { id } = (await res.json()) as { id: string };
    expect(await asUser(b(), id, async (tx) => (await tx.query(`select username from public.profiles`)).rows)).toEqual([
      { username: "Newbie" },
    ]);
  });
});
