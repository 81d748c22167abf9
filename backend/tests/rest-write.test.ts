// Writes and function calls through /rest/v1/: inserts, upserts, updates and
// deletes under the policies, and functions of each kind at /rpc/.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { ALICE, BOB, M1, M3, S1, S2, S3, S5, clientAs, fixture, rest } from "./rest-fixture.js";

const ctx = useBackend();

const songTitles = async () =>
  (await sql<{ title: string }>(ctx.b, `select title from public.songs order by title`)).map((r) => r.title);

describe("inserts", () => {
  it("write one object or an array, answering the rows only when asked", async () => {
    await fixture(ctx.b, false);
    const alice = clientAs(ctx.b, ALICE);
    const one = await alice.from("songs").insert({ title: "New", file_name: "new.mp3" });
    expect(one).toMatchObject({ status: 201, data: null, error: null });
    expect(await sql(ctx.b, `select owner, title, plays::int as plays from public.songs`)).toEqual([{ owner: ALICE, title: "New", plays: 0 }]);

    const many = await alice
      .from("songs")
      .insert([{ title: "A", year: 2001 }, { title: "B" }], { count: "exact" })
      .select("title, year, plays");
    expect(many).toMatchObject({ status: 201, count: 2, error: null });
    expect(many.data).toEqual([
      { title: "A", year: 2001, plays: 0 },
      { title: "B", year: null, plays: 0 },
    ]);

    const minimal = await rest(ctx.b, "songs", {
      as: ALICE,
      method: "POST",
      headers: { "Content-Type": "application/json", Prefer: "return=minimal" },
      // Past what a double holds: the database reads the body's own digits.
      body: `{"title": "C", "plays": 9007199254740993}`,
    });
    expect(minimal.status).toBe(201);
    expect(minimal.headers.get("content-range")).toBe("*/*");
    expect(await minimal.text()).toBe("");
    expect(await songTitles()).toEqual(["A", "B", "C", "New"]);
    expect(await sql(ctx.b, `select plays::text as plays from public.songs where title = 'C'`)).toEqual([{ plays: "9007199254740993" }]);

    const single = await alice.from("songs").insert({ title: "D" }).select("title").single();
    expect(single).toMatchObject({ status: 201, data: { title: "D" } });

    const located = await rest(ctx.b, "settings", {
      as: ALICE,
      method: "POST",
      headers: { "Content-Type": "application/json", Prefer: "return=headers-only" },
      body: JSON.stringify({ user_id: ALICE }),
    });
    expect(located.status).toBe(201);
    expect(located.headers.get("location")).toBe(`/settings?user_id=eq.${ALICE}`);
    expect(await located.text()).toBe("");
  });

  it("accept a row into a table nobody may read, unless the row is asked back", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    expect((await alice.from("listens").insert({ user_id: ALICE, song_id: S1 })).status).toBe(201);
    const askedBack = await alice.from("listens").insert({ user_id: ALICE, song_id: S2 }).select();
    expect(askedBack.status).toBe(403);
    expect(askedBack.error).toMatchObject({ code: "42501", message: 'new row violates row-level security policy for table "listens"' });
    expect(await sql(ctx.b, `select user_id, song_id from public.listens`)).toEqual([{ user_id: ALICE, song_id: S1 }]);
  });

  it("fill a key some objects of a batch lack with null, or with its default when asked", async () => {
    await fixture(ctx.b, false);
    const alice = clientAs(ctx.b, ALICE);
    // postgrest-js names every key of the batch in columns=; a missing one is
    // null, which the not-null plays refuses ...
    const nulls = await alice.from("songs").insert([{ title: "D", plays: 5 }, { title: "E" }]);
    expect(nulls.status).toBe(400);
    expect(nulls.error).toMatchObject({ code: "23502", message: 'null value in column "plays" of relation "songs" violates not-null constraint' });
    // ... unless defaults are asked for.
    const defaults = await alice.from("songs").insert([{ title: "D", plays: 5 }, { title: "E" }], { defaultToNull: false }).select("title, plays");
    expect(defaults.data).toEqual([
      { title: "D", plays: 5 },
      { title: "E", plays: 0 },
    ]);
  });

  it("upsert on a conflict of one column and of two, merging or ignoring duplicates", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    expect((await alice.from("settings").upsert({ user_id: ALICE, theme: "dark" }, { onConflict: "user_id" })).status).toBe(201);
    expect((await alice.from("settings").upsert({ user_id: ALICE, theme: "light" })).status).toBe(201); // the primary key
    expect(await sql(ctx.b, `select user_id, theme, volume from public.settings`)).toEqual([{ user_id: ALICE, theme: "light", volume: 70 }]);

    const keys = alice.from("song_keys");
    expect((await keys.upsert([{ song_id: S1, holder: ALICE, wrapped: "k1" }], { onConflict: "song_id,holder" })).error).toBeNull();
    const merged = await keys
      .upsert(
        [
          { song_id: S1, holder: ALICE, wrapped: "k2" },
          { song_id: S2, holder: ALICE, wrapped: "k3" },
        ],
        { onConflict: "song_id,holder" },
      )
      .select("song_id, wrapped");
    expect(merged.data).toEqual([
      { song_id: S1, wrapped: "k2" },
      { song_id: S2, wrapped: "k3" },
    ]);
    const ignored = await keys.upsert({ song_id: S1, holder: ALICE, wrapped: "zz" }, { onConflict: "song_id,holder", ignoreDuplicates: true }).select();
    expect(ignored.data).toEqual([]);
    expect(await sql(ctx.b, `select song_id, wrapped from public.song_keys order by wrapped`)).toEqual([
      { song_id: S1, wrapped: "k2" },
      { song_id: S2, wrapped: "k3" },
    ]);

    const raw = await rest(ctx.b, "settings?on_conflict=user_id", {
      as: ALICE,
      method: "POST",
      headers: { "Content-Type": "application/json", Prefer: "resolution=merge-duplicates,return=representation" },
      body: JSON.stringify({ user_id: ALICE, volume: 10 }),
    });
    expect(raw.status).toBe(201);
    expect(raw.headers.get("preference-applied")).toBe("resolution=merge-duplicates, return=representation");
    expect(await raw.json()).toEqual([{ user_id: ALICE, theme: "light", volume: 10 }]);
  });

  it("refuse a row a policy forbids and write nothing: 403 for a user, 401 for the anonymous caller", async () => {
    await fixture(ctx.b);
    const before = await songTitles();
    const alice = clientAs(ctx.b, ALICE);
    const forged = await alice.from("songs").insert([{ title: "mine" }, { title: "forged", owner: BOB }]);
    expect(forged.status).toBe(403);
    expect(forged.error).toEqual({
      code: "42501",
      details: null,
      hint: null,
      message: 'new row violates row-level security policy for table "songs"',
    });
    const intoBobsMix = await alice.from("mix_songs").insert({ mix_id: M3, song_id: S1, position: 9 }).select();
    expect(intoBobsMix.status).toBe(403);
    const anon = await clientAs(ctx.b).from("artists").insert({ name: "Cy" });
    expect(anon.status).toBe(401);
    expect(anon.error).toMatchObject({ code: "42501", message: 'new row violates row-level security policy for table "artists"' });
    expect(await songTitles()).toEqual(before);
    expect(await sql(ctx.b, `select count(*)::int as n from public.mix_songs`)).toEqual([{ n: 4 }]);
    expect(await sql(ctx.b, `select count(*)::int as n from public.artists`)).toEqual([{ n: 2 }]);
  });
});

describe("updates and deletes", () => {
  it("change the rows the filters pick, answering them when asked", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const updated = await alice.from("songs").update({ title: "Blue Night (remaster)", year: 1986 }).eq("id", S1).select("id, title, year");
    expect(updated).toMatchObject({ status: 200, data: [{ id: S1, title: "Blue Night (remaster)", year: 1986 }] });
    const quiet = await alice.from("songs").update({ rating: 5 }, { count: "exact" }).gte("year", 2000);
    expect(quiet).toMatchObject({ status: 204, data: null, count: 2 });
    expect(await sql(ctx.b, `select title from public.songs where rating = 5 order by title`)).toEqual([{ title: "Sky High" }, { title: "night moves" }]);

    const limited = await rest(ctx.b, "songs?order=created_at&limit=1", {
      as: ALICE,
      method: "PATCH",
      headers: { "Content-Type": "application/json", Prefer: "return=representation" },
      body: JSON.stringify({ rating: 1 }),
    });
    expect(limited.headers.get("content-range")).toBe("0-0/*");
    expect(((await limited.json()) as { id: string }[]).map((r) => r.id)).toEqual([S1]);

    const gone = await alice.from("mix_songs").delete().eq("mix_id", M1).eq("position", 1).select("position");
    expect(gone).toMatchObject({ status: 200, data: [{ position: 1 }] });
    const silent = await alice.from("songs").delete().eq("id", S3);
    expect(silent).toMatchObject({ status: 204, data: null, error: null });
    expect(await sql(ctx.b, `select position from public.mix_songs where mix_id = $1 order by position`, [M1])).toEqual([{ position: 2 }, { position: 3 }]);
    expect(await sql(ctx.b, `select count(*)::int as n from public.songs where id = $1`, [S3])).toEqual([{ n: 0 }]);
  });

  it("never reach another user's rows: hidden rows are not changed, and a row may not be given away", async () => {
    await fixture(ctx.b);
    const bob = clientAs(ctx.b, BOB);
    const update = await bob.from("songs").update({ title: "hacked" }).eq("id", S1).select();
    expect(update).toMatchObject({ status: 200, data: [] });
    const del = await bob.from("songs").delete().eq("id", S1);
    expect(del.status).toBe(204);
    const giveAway = await bob.from("songs").update({ owner: ALICE }).eq("id", S5);
    expect(giveAway.status).toBe(403);
    expect(giveAway.error).toMatchObject({ code: "42501" });
    expect(await sql(ctx.b, `select id, owner, title from public.songs where id in ($1, $2) order by id`, [S1, S5])).toEqual([
      { id: S1, owner: ALICE, title: "Blue Night" },
      { id: S5, owner: BOB, title: "Bob Song" },
    ]);
  });
});

describe("functions", () => {
  it("answer a set-returning function's rows with select, filters, order, ranges and embeds", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const ids = [S1, S2, S3, S5];
    const rows = await alice.rpc("songs_by_ids", { p_ids: ids }).select("title").gte("year", 2000).order("year", { ascending: false });
    expect(rows.data).toEqual([{ title: "night moves" }, { title: "Sky High" }]);
    const counted = await alice.rpc("songs_by_ids", { p_ids: ids }, { count: "exact" }).select("id").order("year").range(0, 0);
    expect(counted).toMatchObject({ status: 206, count: 4, data: [{ id: S1 }] });
    const viaGet = await alice.rpc("songs_by_ids", { p_ids: [S1, S5] }, { get: true }).select("title, artists!artist_id(name)").order("title");
    expect(viaGet.data).toEqual([
      { title: "Blue Night", artists: { name: "Ada" } },
      { title: "Bob Song", artists: { name: "Ada" } },
    ]);
    const table = await alice.rpc("mix_listing", { p_mix: M1 });
    expect((table.data as { title: string; pos: number }[]).map((r) => [r.pos, r.title])).toEqual([
      [1, "Sky High"],
      [2, "Blue Night"],
      [3, "Bob Song"],
    ]);
  });

  it("answer a scalar function's value and a void function's 204; a GET runs read-only", async () => {
    await fixture(ctx.b);
    expect(await clientAs(ctx.b, ALICE).rpc("song_total")).toMatchObject({ status: 200, data: 4 });
    expect((await clientAs(ctx.b, BOB).rpc("song_total")).data).toBe(1);
    const bump = await clientAs(ctx.b, ALICE).rpc("bump", { p_id: S2 });
    expect(bump).toMatchObject({ status: 204, data: null, error: null });
    expect(await sql(ctx.b, `select plays::int as plays from public.songs where id = $1`, [S2])).toEqual([{ plays: 11 }]);
    const readOnly = await clientAs(ctx.b, ALICE).rpc("bump", { p_id: S2 }, { get: true });
    expect(readOnly.status).toBe(405);
    expect(readOnly.error).toMatchObject({ code: "25006", message: "cannot execute UPDATE in a read-only transaction" });
    expect(await sql(ctx.b, `select plays::int as plays from public.songs where id = $1`, [S2])).toEqual([{ plays: 11 }]);
  });

  it("refuse unknown functions and arguments as the service does", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const missing = await alice.rpc("no_such_function");
    expect(missing.status).toBe(404);
    expect(missing.error).toMatchObject({
      code: "PGRST202",
      message: "Could not find the function public.no_such_function without parameters in the schema cache",
    });
    const wrongArg = await alice.rpc("songs_by_ids", { ids: [S1] });
    expect(wrongArg.status).toBe(404);
    expect(wrongArg.error).toEqual({
      code: "PGRST202",
      message: "Could not find the function public.songs_by_ids(ids) in the schema cache",
      details:
        "Searched for the function public.songs_by_ids with parameter ids or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.",
      hint: "Perhaps you meant to call the function public.songs_by_ids(p_ids)",
    });
    const patch = await rest(ctx.b, "rpc/song_total", { as: ALICE, method: "PATCH", headers: { "Content-Type": "application/json" }, body: "{}" });
    expect(patch.status).toBe(405);
    expect(await patch.json()).toMatchObject({ code: "PGRST101", message: "Cannot use the PATCH method on RPC" });
  });
});
