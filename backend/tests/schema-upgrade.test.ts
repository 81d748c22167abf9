// A project that ran the earlier migrations takes the owner-access one:
// its playlist items learn who put them in, and the key grants that nobody
// is owed under the owner's decisions any more are deleted, the others kept.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { PGlite } from "@electric-sql/pglite";
import { applyBootstrap, MIGRATIONS_DIR } from "../src/db/schema.js";

const OWNER_ACCESS = "0024_owner_access.sql";
const migrations = readdirSync(MIGRATIONS_DIR).filter((f) => f.endsWith(".sql")).sort();

let pg: PGlite | undefined;
afterAll(async () => {
  await pg?.close();
});

async function apply(names: string[]) {
  for (const name of names) await pg!.exec(readFileSync(path.join(MIGRATIONS_DIR, name), "utf8"));
}

describe("the owner-access migration", () => {
  // Booting PGlite and migrating from nothing is slow on a loaded machine.
  it("keeps the items and grants that a standing decision of the owner called for, and drops the rest", { timeout: 300_000 }, async () => {
    pg = new PGlite();
    await pg.waitReady;
    await applyBootstrap(pg);
    await apply(migrations.filter((n) => n < OWNER_ACCESS));

    // alice's playlist "mix" holds her encrypted track and carol's, whom she
    // edits it with; bob, shared alice's track, put it into his playlist
    // "bobs" by reference and let dave in. Grants were made for all of it.
    const id = (n: number) => `00000000-0000-4000-8000-00000000000${n}`;
    const [alice, bob, carol, dave, secret, carols, mix, bobs] = [1, 2, 3, 4, 5, 6, 7, 8].map(id);
    await pg.exec(`
      insert into auth.users (id, email) values ('${alice}', 'a@x.test'), ('${bob}', 'b@x.test'), ('${carol}', 'c@x.test'), ('${dave}', 'd@x.test');
      insert into public.tracks (id, user_id, file_size, storage_path, encryption_version, key_id, file_id, wrapped_file_key) values
        ('${secret}', '${alice}', 1, '${alice}/s.svxe', 1, gen_random_uuid(), gen_random_uuid(), 'w'),
        ('${carols}', '${carol}', 1, '${carol}/c.svxe', 1, gen_random_uuid(), gen_random_uuid(), 'w');
      insert into public.playlists (id, user_id, name) values ('${mix}', '${alice}', 'mix'), ('${bobs}', '${bob}', 'bobs');
      insert into public.playlist_collaborators (playlist_id, user_id, role) values ('${mix}', '${carol}', 'editor'), ('${bobs}', '${dave}', 'viewer');
      insert into public.playlist_tracks (playlist_id, track_id, position) values ('${mix}', '${secret}', 0), ('${mix}', '${carols}', 1), ('${bobs}', '${secret}', 0);
      insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ('${secret}', '${alice}', '${bob}', 'accepted');
      insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id) values
        ('${secret}', gen_random_uuid(), '${bob}', gen_random_uuid(), 'w', '${alice}'),
        ('${secret}', gen_random_uuid(), '${carol}', gen_random_uuid(), 'w', '${alice}'),
        ('${secret}', gen_random_uuid(), '${dave}', gen_random_uuid(), 'w', '${alice}'),
        ('${carols}', gen_random_uuid(), '${alice}', gen_random_uuid(), 'w', '${carol}');`);

    await apply([OWNER_ACCESS]);

    const name = (v: string) => ({ [alice]: "alice", [bob]: "bob", [carol]: "carol", [dave]: "dave", [secret]: "secret", [carols]: "carols", [mix]: "mix", [bobs]: "bobs" })[v];
    const items = await pg.query<{ playlist_id: string; track_id: string; added_by: string }>(`select playlist_id, track_id, added_by from public.playlist_tracks`);
    expect(items.rows.map((r) => `${name(r.playlist_id)}/${name(r.track_id)} by ${name(r.added_by)}`).sort()).toEqual([
      "bobs/secret by bob",
      "mix/carols by carol",
      "mix/secret by alice",
    ]);
    const grants = await pg.query<{ track_id: string; recipient_user_id: string }>(`select track_id, recipient_user_id from public.track_key_grants`);
    expect(grants.rows.map((r) => `${name(r.track_id)}>${name(r.recipient_user_id)}`).sort()).toEqual(["carols>alice", "secret>bob", "secret>carol"]);
  });
});
