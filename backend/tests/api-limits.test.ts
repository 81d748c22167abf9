// What one ordinary account may ask of the database through REST, so that
// it cannot hold the database for everyone else: texts only as long as the
// page writes them, bounded bodies, and every request under its role's
// statement timeout.
import { randomUUID } from "node:crypto";
import { describe, expect, it } from "vitest";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { useBackend } from "./harness.js";
import { account, siteCall, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;

describe("an ordinary account", () => {
  it("cannot store a track text longer than the site takes, and is told which", async () => {
    const bob = await account(b(), "bob", "bob");
    const c = createClient(b().url, b().anonKey, { accessToken: async () => bob.token, realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket } });
    const id = randomUUID();
    const row = (title: string, extra: Record<string, string> = {}) => ({ id, user_id: bob.id, title, storage_path: `${bob.id}/${id}.mp3`, file_size: 1, ...extra });
    const long = "a".repeat(302);
    for (const [what, r] of [
      ["title", row(long)],
      ["artist", row("ok", { artist: long })],
      ["album", row("ok", { album: "b".repeat(201) })],
    ] as const) {
      const { error, status } = await c.from("tracks").insert(r);
      expect([what, status, error?.code, error?.message]).toEqual([what, 400, "23514", expect.stringContaining(`tracks_${what}_length`)]);
    }
    expect((await c.from("tracks").insert(row("t".repeat(200)))).error).toBeNull();
    // The site's own edit says so in words.
    const edit = await siteCall(b(), "PATCH", `/api/tracks/${id}`, { token: bob.token, body: { title: long } });
    expect([edit.status, edit.body.error]).toEqual([400, "The title is at most 200 characters."]);
  });

  it("cannot send REST a body over 1 MiB", async () => {
    const bob = await account(b(), "bob", "bob");
    const r = await fetch(`${b().url}/rest/v1/tracks`, {
      method: "POST",
      headers: { apikey: b().anonKey, Authorization: `Bearer ${bob.token}`, "Content-Type": "application/json" },
      body: JSON.stringify([{ title: "x".repeat(1 << 20) }]),
    });
    expect(r.status).toBe(413);
  });

  it("runs every request under its role's statement timeout, 8 s signed in and 3 s anonymous", async () => {
    const db = b().services.db;
    const show = (role: "anon" | "authenticated") => db.asRole(role, { role }, async (tx) => (await tx.query<{ statement_timeout: string }>(`show statement_timeout`)).rows[0]);
    expect([await show("authenticated"), await show("anon")]).toEqual([{ statement_timeout: "8s" }, { statement_timeout: "3s" }]);
  });
});

// A regular expression whose back references make the matcher try every
// split of a text among its groups: on a 200-character title, seconds of
// work per row, against which the database can do nothing else.
const SPLITS = String.raw`^(a*)(a*)(a*)\3\2\1c$`;

describe("a pattern filter", () => {
  const rest = (token: string, path: string, init: RequestInit = {}) =>
    fetch(`${b().url}/rest/v1/${path}`, {
      ...init,
      headers: { apikey: b().anonKey, Authorization: `Bearer ${token}`, "Content-Type": "application/json", ...(init.headers ?? {}) },
    }).then(async (r) => ({ status: r.status, body: (await r.json().catch(() => null)) as unknown }));
  const q = encodeURIComponent;
  const timedOut = { code: "57014", message: "canceling statement due to statement timeout", details: null, hint: null };

  it("whose work would outlast the statement timeout is answered as the timeout answers it, and holds nobody else", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const ids: string[] = [];
    for (let i = 0; i < 8; i++) ids.push(await trackOf(b(), alice.id, { title: "a".repeat(199) + "c" }));
    await trackOf(b(), bob.id, { title: "Bob's song" });

    // Alice's request is in flight when Bob asks; Bob's answer comes within
    // the timeout (before the fix it waited for Alice's minutes of work).
    const slow = rest(alice.token, `tracks?select=id&title=match.${q(SPLITS)}`);
    const bobs = rest(bob.token, "tracks?select=title");
    let timer: NodeJS.Timeout | undefined;
    const deadline = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error("held past the timeout")), 8000)));
    try {
      expect(await Promise.race([bobs, deadline])).toEqual({ status: 200, body: [{ title: "Bob's song" }] });
      expect(await Promise.race([slow, deadline])).toEqual({ status: 500, body: timedOut });
    } finally {
      clearTimeout(timer);
    }

    // The same in every place a filter goes: logic trees, quantified
    // patterns, embedded levels, a function's rows, and the rows a write picks
    // (which then stay as they were).
    const quoted = SPLITS.replaceAll("\\", "\\\\"); // inside double quotes
    const refused: [string, string, RequestInit?][] = [
      ["or", `tracks?select=id&or=${q(`(title.imatch."${quoted}",title.eq.x)`)}`],
      ["any", `tracks?select=id&title=match(any).${q(`{x,"${quoted}"}`)}`],
      ["basic syntax", `tracks?select=id&title=match.${q(String.raw`(?b)^\(a*\)\(a*\)\(a*\)\3\2\1c$`)}`],
      ["count", `tracks?select=id&title=not.match.${q(SPLITS)}`, { headers: { Prefer: "count=exact" } }],
      ["embedded", `profiles?select=id,tracks!inner(id)&tracks.title=match.${q(SPLITS)}`],
      ["function", `rpc/get_accessible_tracks?p_track_ids=${q(`{${ids.join(",")}}`)}&select=id&title=match.${q(SPLITS)}`],
      ["update", `tracks?title=match.${q(SPLITS)}`, { method: "PATCH", body: JSON.stringify({ album: "changed" }) }],
      ["delete", `tracks?title=match.${q(SPLITS)}`, { method: "DELETE" }],
    ];
    for (const [what, path, init] of refused) expect([what, await rest(alice.token, path, init)]).toEqual([what, { status: 500, body: timedOut }]);
    const kept = await rest(alice.token, "tracks?select=album");
    expect(kept.body).toEqual(Array.from({ length: 8 }, () => ({ album: null })));
  });

  it("that stays within the timeout answers as before, judged by the rows it meets", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    for (let i = 0; i < 8; i++) await trackOf(b(), alice.id, { title: "a".repeat(199) + "c" });
    await trackOf(b(), bob.id, { title: "aac" });
    const cases: [string, string, number][] = [
      ["like", "title=like.*ac", 8],
      ["ilike", "title=ilike.A*C", 8],
      ["match", `title=match.${q("^a+c$")}`, 8],
      ["imatch", `title=imatch.${q("^A{3}")}`, 8],
      ["like any", `title=like(any).${q("{*x*,*c}")}`, 8],
      ["a back reference over long titles", `title=match.${q(String.raw`(a)\1`)}`, 8],
      ["not", `title=not.like.*c`, 0],
    ];
    for (const [what, filter, n] of cases) {
      const r = await rest(alice.token, `tracks?select=id&${filter}`);
      expect([what, r.status, Array.isArray(r.body) ? r.body.length : r.body]).toEqual([what, 200, n]);
    }
    // Bob's one short title: even the splitting pattern is cheap there.
    expect(await rest(bob.token, `tracks?select=title&title=match.${q(SPLITS)}`)).toEqual({ status: 200, body: [{ title: "aac" }] });
    expect(await rest(bob.token, `tracks?select=title&title=match.${q(String.raw`^(a)\1c$`)}`)).toEqual({ status: 200, body: [{ title: "aac" }] });
  });
});
