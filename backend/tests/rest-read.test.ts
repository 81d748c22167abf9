// Reads through /rest/v1/: select lists, embeds, filters, order, ranges,
// counts and the single-object answers, driven by supabase-js as the page
// drives it and by plain HTTP where the wire matters.
import { describe, expect, it } from "vitest";
import { useBackend } from "./harness.js";
import {
  ADA, ALICE, BOB, FILE_S1, FILE_S2, FILE_S3, FILE_S4, M1, M2, S1, S2, S3, S4, S5,
  clientAs, fixture, rest,
} from "./rest-fixture.js";

const ctx = useBackend();

describe("select lists", () => {
  it("render columns, renames, casts and JSON paths with PostgreSQL's JSON types", async () => {
    await fixture(ctx.b);
    const res = await rest(ctx.b, `songs?select=id,name:title,plays,plays_text:plays::text,rating,genre:meta->>genre,meta,created_at&id=eq.${S1}`, { as: ALICE });
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("application/json; charset=utf-8");
    const text = await res.text();
    // bigint stays a number on the wire, numeric keeps its digits.
    expect(text).toContain(`"plays":9007199254740993`);
    expect(text).toContain(`"rating":4.50`);
    expect(JSON.parse(text)).toEqual([
      {
        id: S1,
        name: "Blue Night",
        plays: 9007199254740992, // as JSON.parse reads 9007199254740993
        plays_text: "9007199254740993",
        rating: 4.5,
        genre: "jazz",
        meta: { genre: "jazz" },
        created_at: "2024-05-01T10:00:00+00:00",
      },
    ]);

    const { data } = await clientAs(ctx.b, ALICE).from("songs").select("*").eq("id", S2).single();
    expect(data).toEqual({
      id: S2, owner: ALICE, title: "Sky High", artist_id: ADA, featured_id: null, year: 2003, plays: 10,
      rating: null, file_name: FILE_S2, meta: { genre: "pop" }, shared: false, created_at: "2024-05-02T10:00:00.25+00:00",
    });
  });
});

describe("embedded resources", () => {
  it("give the page's playlist form: a to-one object per row, null where the policy hides the row", async () => {
    await fixture(ctx.b);
    const { data, error } = await clientAs(ctx.b, ALICE)
      .from("mix_songs")
      .select("position, songs(id, title, file_name)")
      .eq("mix_id", M1)
      .order("position", { ascending: true });
    expect(error).toBeNull();
    expect(data).toEqual([
      { position: 1, songs: { id: S2, title: "Sky High", file_name: FILE_S2 } },
      { position: 2, songs: { id: S1, title: "Blue Night", file_name: FILE_S1 } },
      { position: 3, songs: null }, // Bob's song in Alice's mix
    ]);
  });

  it("nest to-many arrays with their own filters, order and limit, under aliases", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const { data, error } = await alice
      .from("mixes")
      .select("name, items:mix_songs(position, song:songs(title, artists!songs_artist_id_fkey(name)))")
      .order("created_at")
      .order("position", { referencedTable: "items", ascending: false });
    expect(error).toBeNull();
    expect(data).toEqual([
      {
        name: "Morning",
        items: [
          { position: 3, song: null },
          { position: 2, song: { title: "Blue Night", artists: { name: "Ada" } } },
          { position: 1, song: { title: "Sky High", artists: { name: "Ada" } } },
        ],
      },
      { name: "Empty", items: [] },
    ]);

    const limited = await alice
      .from("mixes")
      .select("name, mix_songs(position)")
      .eq("id", M1)
      .gt("mix_songs.position", 1)
      .order("position", { referencedTable: "mix_songs" })
      .limit(1, { referencedTable: "mix_songs" })
      .single();
    expect(limited.data).toEqual({ name: "Morning", mix_songs: [{ position: 2 }] });

    // The other direction: songs to the items that hold them.
    const back = await alice.from("songs").select("title, mix_songs(position)").eq("id", S1).single();
    expect(back.data).toEqual({ title: "Blue Night", mix_songs: [{ position: 2 }] });
  });

  it("filter the parents with !inner, pick a foreign key by hint, and refuse an ambiguous embed", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const inner = await alice.from("mixes").select("name, mix_songs!inner(position)").eq("mix_songs.position", 2);
    expect(inner.data).toEqual([{ name: "Morning", mix_songs: [{ position: 2 }] }]);
    const left = await alice.from("mixes").select("name, mix_songs(position)").eq("mix_songs.position", 2).order("name");
    expect(left.data).toEqual([
      { name: "Empty", mix_songs: [] },
      { name: "Morning", mix_songs: [{ position: 2 }] },
    ]);
    const toOneInner = await alice.from("mix_songs").select("position, songs!inner(title)").eq("mix_id", M1).eq("songs.title", "Sky High");
    expect(toOneInner.data).toEqual([{ position: 1, songs: { title: "Sky High" } }]);
    const hidden = await alice.from("mix_songs").select("position, songs(title)").eq("mix_id", M1).is("songs", null);
    expect(hidden.data).toEqual([{ position: 3, songs: null }]);

    const hinted = await alice
      .from("songs")
      .select("title, artist:artists!artist_id(name), featured:artists!songs_featured_id_fkey(name)")
      .eq("id", S1)
      .single();
    expect(hinted.data).toEqual({ title: "Blue Night", artist: { name: "Ada" }, featured: { name: "Bix" } });

    const ambiguous = await alice.from("songs").select("title, artists(name)");
    expect(ambiguous.status).toBe(300);
    expect(ambiguous.error).toMatchObject({
      code: "PGRST201",
      message: "Could not embed because more than one relationship was found for 'songs' and 'artists'",
      hint: expect.stringContaining("'artists!songs_artist_id_fkey'"),
    });
    const none = await alice.from("artists").select("name, mixes(name)");
    expect(none.status).toBe(400);
    expect(none.error).toMatchObject({ code: "PGRST200", message: "Could not find a relationship between 'artists' and 'mixes' in the schema cache" });
  });

  it("order parents by a to-one embed's column", async () => {
    await fixture(ctx.b);
    const res = await rest(ctx.b, `mix_songs?select=position,songs(title)&mix_id=eq.${M1}&songs=not.is.null&order=songs(title).desc`, { as: ALICE });
    expect(await res.json()).toEqual([
      { position: 1, songs: { title: "Sky High" } },
      { position: 2, songs: { title: "Blue Night" } },
    ]);
  });
});

describe("filters", () => {
  // [name, query string, titles of Alice's songs matching, oldest first]
  const cases: [string, string, string[]][] = [
    ["eq", "title=eq.Sky High", ["Sky High"]],
    ["neq", "title=neq.Sky High", ["Blue Night", "night moves", "Untitled"]],
    ["gt", "year=gt.2003", ["night moves"]],
    ["gte", "year=gte.2003", ["Sky High", "night moves"]],
    ["lt", "year=lt.2003", ["Blue Night"]],
    ["lte", "year=lte.2003", ["Blue Night", "Sky High"]],
    ["like with * as the wildcard", "title=like.*Night*", ["Blue Night"]],
    ["ilike", "title=ilike.*NIGHT*", ["Blue Night", "night moves"]],
    ["in", `id=in.(${S1},${S3})`, ["Blue Night", "night moves"]],
    ["in, empty", "id=in.()", []],
    ["is null", "year=is.null", ["Untitled"]],
    ["not is null", "year=not.is.null", ["Blue Night", "Sky High", "night moves"]],
    ["is null on a numeric column", "rating=is.null", ["Sky High", "Untitled"]],
    ["is true", "shared=is.true", ["Blue Night"]],
    ["is false", "shared=is.false", ["Sky High", "Untitled"]],
    ["is unknown", "shared=is.unknown", ["night moves"]],
    ["not is true", "shared=not.is.true", ["Sky High", "night moves", "Untitled"]],
    ["not.eq", "title=not.eq.Untitled", ["Blue Night", "Sky High", "night moves"]],
    ["not.in", `id=not.in.(${S1},${S2})`, ["night moves", "Untitled"]],
    ["or", "or=(year.lt.1990,title.eq.Untitled)", ["Blue Night", "Untitled"]],
    ["nested and inside or", "or=(year.lt.1990,and(year.gte.2000,title.ilike.*moves*))", ["Blue Night", "night moves"]],
    ["not.or", "not.or=(year.is.null,year.lt.2000)", ["Sky High", "night moves"]],
    ["and with a quoted value holding a comma", `and=(file_name.eq."${FILE_S1}",year.eq.1985)`, ["Blue Night"]],
    ["a JSON path", "meta->>genre=eq.pop", ["Sky High"]],
    ["several filters on one column", "year=gte.1990&year=lte.2005", ["Sky High"]],
    ["regular expression", "title=match.^[a-z]", ["night moves"]],
    ["isdistinct", "rating=isdistinct.3", ["Blue Night", "Sky High", "Untitled"]],
  ];
  it("eq, neq, gt, gte, lt, lte, like, ilike, in, is, not, or, and, JSON paths, match and isdistinct", async () => {
    await fixture(ctx.b);
    for (const [name, query, want] of cases) {
      const res = await rest(ctx.b, `songs?select=title&order=created_at&${encodeURI(query)}`, { as: ALICE });
      expect(res.status, name).toBe(200);
      expect(((await res.json()) as { title: string }[]).map((r) => r.title), name).toEqual(want);
    }
  });

  it("read in-lists as postgrest-js quotes them: commas, parentheses and spaces inside quotes", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const { data, error } = await alice
      .from("songs")
      .select("title")
      .eq("owner", ALICE)
      .in("file_name", [FILE_S1, FILE_S2, FILE_S4, "not there"])
      .order("created_at");
    expect(error).toBeNull();
    expect(data!.map((r) => r.title)).toEqual(["Blue Night", "Sky High", "Untitled"]);
    // A name holding both a double quote and a parenthesis is quoted by
    // postgrest-js without escaping its quote, which the service reads as a
    // different value: it finds nothing, as the hosted service does.
    const quoted = await alice.from("songs").select("title").in("file_name", [FILE_S3]);
    expect(quoted.error).toBeNull();
    expect(quoted.data).toEqual([]);
    // Escaped as the grammar wants it, the same name is found.
    const escaped = await rest(ctx.b, `songs?select=title&file_name=in.(${encodeURIComponent(`"say \\"hi\\" (1).mp3"`)})`, { as: ALICE });
    expect(await escaped.json()).toEqual([{ title: "night moves" }]);
  });

  it("compare timestamps between two instants, both ends included", async () => {
    await fixture(ctx.b);
    const { data } = await clientAs(ctx.b, ALICE)
      .from("songs")
      .select("title, created_at")
      .eq("owner", ALICE)
      .gte("created_at", "2024-05-02T10:00:00.250Z")
      .lte("created_at", "2024-05-03T10:00:00.000Z")
      .order("created_at", { ascending: false });
    expect(data).toEqual([
      { title: "night moves", created_at: "2024-05-03T10:00:00+00:00" },
      { title: "Sky High", created_at: "2024-05-02T10:00:00.25+00:00" },
    ]);
  });
});

describe("order and ranges", () => {
  it("order by several columns with nulls placed, and page with limit, offset and range", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const ordered = await alice.from("songs").select("title").order("rating", { ascending: false, nullsFirst: true }).order("title");
    expect(ordered.data!.map((r) => r.title)).toEqual(["Sky High", "Untitled", "Blue Night", "night moves"]);
    const nullsLast = await alice.from("songs").select("title").order("year", { ascending: true, nullsFirst: false });
    expect(nullsLast.data!.map((r) => r.title)).toEqual(["Blue Night", "Sky High", "night moves", "Untitled"]);

    const home = await alice.from("songs").select("title").order("created_at", { ascending: false }).limit(2);
    expect(home.data!.map((r) => r.title)).toEqual(["Untitled", "night moves"]);
    const page = await alice.from("songs").select("title").order("created_at").range(1, 2);
    expect(page.data!.map((r) => r.title)).toEqual(["Sky High", "night moves"]);
  });

  it("answer Content-Range, 206 for part of a counted whole, and 416 past its end", async () => {
    await fixture(ctx.b);
    const ranged = await rest(ctx.b, "songs?select=title&order=created_at", { as: ALICE, headers: { Range: "1-2", "Range-Unit": "items" } });
    expect(ranged.status).toBe(200);
    expect(ranged.headers.get("content-range")).toBe("1-2/*");
    expect(((await ranged.json()) as unknown[]).length).toBe(2);

    const counted = await rest(ctx.b, "songs?select=title&order=created_at&offset=1&limit=2", { as: ALICE, headers: { Prefer: "count=exact" } });
    expect(counted.status).toBe(206);
    expect(counted.headers.get("content-range")).toBe("1-2/4");
    expect(counted.headers.get("preference-applied")).toBe("count=exact");

    const whole = await rest(ctx.b, "songs?select=title", { as: ALICE, headers: { Prefer: "count=exact" } });
    expect(whole.status).toBe(200);
    expect(whole.headers.get("content-range")).toBe("0-3/4");

    const none = await rest(ctx.b, "songs?select=title&title=eq.nothing", { as: ALICE, headers: { Prefer: "count=exact" } });
    expect(none.headers.get("content-range")).toBe("*/0");

    const past = await rest(ctx.b, "songs?select=title&offset=9", { as: ALICE, headers: { Prefer: "count=exact" } });
    expect(past.status).toBe(416);
    expect(await past.json()).toEqual({
      code: "PGRST103",
      message: "Requested range not satisfiable",
      details: "An offset of 9 was requested, but there are only 4 rows.",
      hint: null,
    });
    const backwards = await rest(ctx.b, "songs?select=title", { as: ALICE, headers: { Range: "3-1" } });
    expect(backwards.status).toBe(416);
    expect(await backwards.json()).toMatchObject({ code: "PGRST103" });
  });

  it("count without rows on HEAD, as the page counts a playlist's items", async () => {
    await fixture(ctx.b);
    const { count, data, error, status } = await clientAs(ctx.b, ALICE)
      .from("mix_songs")
      .select("id", { count: "exact", head: true })
      .eq("mix_id", M1);
    expect({ count, data, error, status }).toEqual({ count: 3, data: null, error: null, status: 200 });
    const head = await rest(ctx.b, `mix_songs?mix_id=eq.${M2}`, { as: ALICE, method: "HEAD", headers: { Prefer: "count=exact" } });
    expect(head.headers.get("content-range")).toBe("*/0");
    expect(await head.text()).toBe("");
  });
});

describe("single objects", () => {
  it("answer one row as an object and 406 for none or several; maybeSingle gives null for none", async () => {
    await fixture(ctx.b);
    const alice = clientAs(ctx.b, ALICE);
    const one = await alice.from("songs").select("title").eq("id", S3).single();
    expect(one).toMatchObject({ data: { title: "night moves" }, error: null, status: 200 });
    const none = await alice.from("songs").select("title").eq("id", S5).single();
    expect(none.status).toBe(406);
    expect(none.error).toEqual({
      code: "PGRST116",
      details: "The result contains 0 rows",
      hint: null,
      message: "Cannot coerce the result to a single JSON object",
    });
    const several = await alice.from("songs").select("title").single();
    expect(several.error).toMatchObject({ code: "PGRST116", details: "The result contains 4 rows" });

    const maybeNone = await alice.from("songs").select("title").eq("id", S5).maybeSingle();
    expect(maybeNone).toMatchObject({ data: null, error: null, status: 200 });
    const maybeOne = await alice.from("songs").select("title").eq("id", S4).maybeSingle();
    expect(maybeOne.data).toEqual({ title: "Untitled" });
    const maybeSeveral = await alice.from("songs").select("title").maybeSingle();
    expect(maybeSeveral.error).toMatchObject({ code: "PGRST116" });

    const raw = await rest(ctx.b, `songs?select=title&id=eq.${S1}`, { as: ALICE, headers: { Accept: "application/vnd.pgrst.object+json" } });
    expect(raw.headers.get("content-type")).toBe("application/vnd.pgrst.object+json; charset=utf-8");
    expect(await raw.json()).toEqual({ title: "Blue Night" });
  });
});

describe("row-level security on reads", () => {
  it("shows each user only what the policies admit, and the anonymous caller only public rows", async () => {
    await fixture(ctx.b);
    const bob = await clientAs(ctx.b, BOB).from("songs").select("id");
    expect(bob.data).toEqual([{ id: S5 }]);
    const bobReadsAlice = await clientAs(ctx.b, BOB).from("songs").select("id").eq("id", S1);
    expect(bobReadsAlice.data).toEqual([]);
    const anon = clientAs(ctx.b);
    expect((await anon.from("songs").select("id")).data).toEqual([]);
    expect((await anon.from("artists").select("name").order("name")).data).toEqual([{ name: "Ada" }, { name: "Bix" }]);
    // A function that decides access itself reaches rows the table hides.
    const viaFunction = await clientAs(ctx.b, BOB).rpc("songs_by_ids", { p_ids: [S1] }).select("id, title");
    expect(viaFunction.data).toEqual([{ id: S1, title: "Blue Night" }]);
  });
});
