// The REST face's refusals: the statuses and {code, details, hint, message}
// bodies of the service for malformed requests, unknown names, bad tokens
// and the database's own errors; none of them writes anything.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { ALICE, M1, S1, clientAs, fixture, rest, tokenFor } from "./rest-fixture.js";

const ctx = useBackend();

const json = { "Content-Type": "application/json" };

describe("malformed requests", () => {
  it("answer 400 PGRST100 with the parser's message for a bad select, filter, order or logic tree", async () => {
    await fixture(ctx.b);
    const cases: [string, string][] = [
      ["songs?select=id,artists(name[])", `"failed to parse select parameter (id,artists(name[]))" (line 1, column 16)`],
      ["songs?title=val", `"failed to parse filter (val)" (line 1, column 1)`],
      ["songs?title=noop.0", `"failed to parse filter (noop.0)" (line 1, column 1)`],
      ["songs?order=id.ac", `"failed to parse order (id.ac)" (line 1, column 4)`],
      ["songs?or=(id.in.1,2,id.eq.3)", `"failed to parse logic tree ((id.in.1,2,id.eq.3))" (line 1, column 10)`],
    ];
    for (const [path, message] of cases) {
      const res = await rest(ctx.b, path, { as: ALICE });
      expect(res.status, path).toBe(400);
      expect(await res.json(), path).toMatchObject({ code: "PGRST100", message });
    }
    const res = await rest(ctx.b, "songs?title=val", { as: ALICE });
    expect(await res.json()).toEqual({
      code: "PGRST100",
      message: `"failed to parse filter (val)" (line 1, column 1)`,
      details: `unexpected "v" expecting "not" or operator (eq, gt, ...)`,
      hint: null,
    });
  });

  it("answer 400 PGRST102 for a body that is not JSON or whose objects differ in keys, writing nothing", async () => {
    await fixture(ctx.b, false);
    for (const [body, message] of [
      ["{nope", "Empty or invalid json"],
      ["", "Empty or invalid json"],
      [JSON.stringify([{ title: "a" }, { year: 2001 }]), "All object keys must match"],
      [JSON.stringify([{ title: "a" }, "b"]), "All object keys must match"],
    ]) {
      const res = await rest(ctx.b, "songs", { as: ALICE, method: "POST", headers: json, body });
      expect(res.status, body).toBe(400);
      expect(await res.json(), body).toMatchObject({ code: "PGRST102", message });
    }
    const text = await rest(ctx.b, "songs", { as: ALICE, method: "POST", headers: { "Content-Type": "text/plain" }, body: "title" });
    expect(text.status).toBe(400);
    expect(await text.json()).toMatchObject({ code: "PGRST102", message: "Content-Type not acceptable: text/plain" });
    expect(await sql(ctx.b, `select count(*)::int as n from public.songs`)).toEqual([{ n: 0 }]);
  });

  it("answer 406 for another schema or a media type it cannot give", async () => {
    await fixture(ctx.b);
    const profile = await rest(ctx.b, "songs", { as: ALICE, headers: { "Accept-Profile": "private" } });
    expect(profile.status).toBe(406);
    expect(await profile.json()).toEqual({
      code: "PGRST106",
      details: null,
      hint: "Only the following schemas are exposed: public",
      message: "Invalid schema: private",
    });
    const writeProfile = await rest(ctx.b, "songs", { as: ALICE, method: "POST", headers: { ...json, "Content-Profile": "auth" }, body: "{}" });
    expect(writeProfile.status).toBe(406);
    const media = await rest(ctx.b, "songs", { as: ALICE, headers: { Accept: "text/csv" } });
    expect(media.status).toBe(406);
    expect(await media.json()).toMatchObject({ code: "PGRST107" });
  });
});

describe("unknown names", () => {
  it("answer 404 for a table, 400 for a column, and find tables and columns made after the first request", async () => {
    const before = await clientAs(ctx.b, ALICE).from("songs").select("id");
    expect(before.status).toBe(404);
    expect(before.error).toEqual({ code: "PGRST205", details: null, hint: null, message: "Could not find the table 'public.songs' in the schema cache" });

    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    expect((await alice.from("songs").select("id").eq("id", S1)).data).toEqual([{ id: S1 }]);
    const near = await alice.from("song").select("id");
    expect(near.error).toMatchObject({ code: "PGRST205", hint: "Perhaps you meant the table 'public.songs'" });

    for (const q of ["songs?select=nope", "songs?nope=eq.1", "songs?order=nope.desc", "songs?or=(nope.eq.1,title.eq.x)"]) {
      const res = await rest(ctx.b, q, { as: ALICE });
      expect(res.status, q).toBe(400);
      expect(await res.json(), q).toEqual({ code: "42703", details: null, hint: null, message: "column songs.nope does not exist" });
    }
    const payload = await alice.from("songs").insert({ title: "x", nope: 1 });
    expect(payload.status).toBe(400);
    expect(payload.error).toMatchObject({ code: "PGRST204", message: "Could not find the 'nope' column of 'songs' in the schema cache" });

    await sql(ctx.b, `alter table public.songs add column genre text; update public.songs set genre = 'jazz' where id = '${S1}'`);
    expect((await alice.from("songs").select("genre").eq("id", S1)).data).toEqual([{ genre: "jazz" }]);
    expect(await sql(ctx.b, `select count(*)::int as n from public.songs where title = 'x'`)).toEqual([{ n: 0 }]);
  });
});

describe("tokens", () => {
  it("answer 401 for an expired token, a bad signature and an unknown role", async () => {
    await fixture(ctx.b);
    const token = tokenFor(ctx.b, ALICE, 60);
    expect((await rest(ctx.b, "songs?select=id", { token })).status).toBe(200);
    ctx.b.services.clock.advance(120_000);
    const expired = await rest(ctx.b, "songs?select=id", { token });
    expect(expired.status).toBe(401);
    expect(await expired.json()).toEqual({ code: "PGRST303", details: null, hint: null, message: "JWT expired" });
    expect(expired.headers.get("www-authenticate")).toBe('Bearer error="invalid_token", error_description="JWT expired"');

    const fresh = tokenFor(ctx.b, ALICE);
    const tampered = fresh.slice(0, -2) + (fresh.endsWith("AA") ? "BB" : "AA");
    const bad = await rest(ctx.b, "songs?select=id", { token: tampered });
    expect(bad.status).toBe(401);
    expect(await bad.json()).toMatchObject({ code: "PGRST301" });
    const parts = await rest(ctx.b, "songs?select=id", { token: "not-a-jwt" });
    expect(await parts.json()).toMatchObject({ code: "PGRST301", message: "Expected 3 parts in JWT; got 1" });

    const strangeRole = ctx.b.services.signToken({ sub: ALICE, role: "postgres", exp: ctx.b.services.clock.nowSeconds() + 60 });
    const role = await rest(ctx.b, "songs?select=id", { token: strangeRole });
    expect(role.status).toBe(401);
    expect(await role.json()).toMatchObject({ code: "22023", message: 'role "postgres" does not exist' });
    // Writes are refused before they run.
    const write = await rest(ctx.b, "songs", { token, method: "POST", headers: json, body: JSON.stringify({ title: "late" }) });
    expect(write.status).toBe(401);
    expect(await sql(ctx.b, `select count(*)::int as n from public.songs where title = 'late'`)).toEqual([{ n: 0 }]);
  });
});

describe("database errors", () => {
  it("keep the database's code and text: 409 for unique and foreign keys, 400 for not-null, check and bad input", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    await alice.from("song_keys").insert({ song_id: S1, holder: ALICE, wrapped: "k" });
    const cases: [string, () => PromiseLike<{ status: number; error: unknown }>, number, Record<string, unknown>][] = [
      [
        "unique",
        () => alice.from("song_keys").insert({ song_id: S1, holder: ALICE, wrapped: "again" }),
        409,
        {
          code: "23505",
          message: 'duplicate key value violates unique constraint "song_keys_song_id_holder_key"',
          // PostgreSQL leaves the key's values out for a table under row-level security.
          details: null,
        },
      ],
      [
        "foreign key",
        () => alice.from("mix_songs").insert({ mix_id: M1, song_id: "50000000-0000-4000-8000-0000000000ff", position: 4 }),
        409,
        { code: "23503", message: 'insert or update on table "mix_songs" violates foreign key constraint "mix_songs_song_id_fkey"' },
      ],
      [
        "not null",
        () => alice.from("songs").insert({ title: null }),
        400,
        { code: "23502", message: 'null value in column "title" of relation "songs" violates not-null constraint' },
      ],
      [
        "check",
        () => alice.from("songs").insert({ title: "old", year: 1800 }),
        400,
        { code: "23514", message: 'new row for relation "songs" violates check constraint "songs_year_check"' },
      ],
      ["bad input", () => alice.from("songs").select("id").eq("id", "abc"), 400, { code: "22P02", message: 'invalid input syntax for type uuid: "abc"' }],
      ["bad input in a body", () => alice.from("songs").insert({ title: "y", year: "soon" }), 400, { code: "22P02" }],
    ];
    for (const [name, call, status, error] of cases) {
      const res = await call();
      expect(res.status, name).toBe(status);
      expect(res.error, name).toMatchObject(error);
    }
    expect(await sql(ctx.b, `select count(*)::int as n from public.song_keys`)).toEqual([{ n: 1 }]);
    expect(await sql(ctx.b, `select count(*)::int as n from public.songs`)).toEqual([{ n: 5 }]);
  });
});
