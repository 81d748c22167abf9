// The platform under the faces: roles and claims per transaction, row-level
// security, change capture after commit, reset to the template, the API key
// gate, CORS and the test-only routes.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import type { Change } from "../src/db/database.js";

const ctx = useBackend();
const ALICE = "11111111-1111-4111-8111-111111111111";
const BOB = "22222222-2222-4222-8222-222222222222";

async function notesTable() {
  await sql(ctx.b, `
    create table public.notes (id serial primary key, user_id uuid not null default auth.uid(), body text);
    alter table public.notes enable row level security;
    create policy own on public.notes using (user_id = auth.uid()) with check (user_id = auth.uid());
    grant all on public.notes to authenticated;
    grant usage on sequence public.notes_id_seq to authenticated;
    alter publication supabase_realtime add table public.notes;
    create trigger zz_realtime_capture after insert or update or delete on public.notes
      for each row execute function realtime.capture();`);
}

describe("transactions as the caller", () => {
  it("see auth.uid(), auth.role() and the claims, and only what policies admit", async () => {
    await notesTable();
    const db = ctx.b.services.db;
    await db.asRole("authenticated", { sub: ALICE, role: "authenticated", aal: "aal1" }, (tx) =>
      tx.query(`insert into public.notes (body) values ('a')`),
    );
    await db.asRole("authenticated", { sub: BOB, role: "authenticated" }, (tx) =>
      tx.query(`insert into public.notes (body) values ('b')`),
    );
    const seen = await db.asRole("authenticated", { sub: ALICE, role: "authenticated", aal: "aal1" }, async (tx) => ({
      who: (await tx.query<{ uid: string; role: string; aal: string; cur: string }>(
        `select auth.uid() as uid, auth.role() as role, auth.jwt() ->> 'aal' as aal, current_user as cur`,
      )).rows[0],
      notes: (await tx.query<{ body: string }>(`select body from public.notes order by id`)).rows.map((r) => r.body),
    }));
    expect(seen.who).toEqual({ uid: ALICE, role: "authenticated", aal: "aal1", cur: "authenticated" });
    expect(seen.notes).toEqual(["a"]);
    await expect(
      db.asRole("authenticated", { sub: ALICE, role: "authenticated" }, (tx) =>
        tx.query(`insert into public.notes (user_id, body) values ($1, 'forged')`, [BOB]),
      ),
    ).rejects.toThrow(/row-level security/);
    const anon = await db.asRole("anon", { role: "anon" }, async (tx) =>
      (await tx.query(`select auth.uid() as uid, current_user as cur`)).rows[0],
    );
    expect(anon).toEqual({ uid: null, cur: "anon" });
    expect((await sql(ctx.b, `select count(*)::int as n from public.notes`))[0]).toEqual({ n: 2 });
  });

  it("hand committed row changes to listeners in order, and none of a rolled-back one", async () => {
    await notesTable();
    const db = ctx.b.services.db;
    const got: Change[] = [];
    const off = db.onChanges((c) => void got.push(...c));
    const as = { sub: ALICE, role: "authenticated" };
    await db.asRole("authenticated", as, (tx) => tx.query(`insert into public.notes (body) values ('one'), ('two')`));
    await db.asRole("authenticated", as, (tx) => tx.query(`update public.notes set body = 'uno' where body = 'one'`));
    await expect(
      db.asRole("authenticated", as, async (tx) => {
        await tx.query(`delete from public.notes`);
        throw new Error("changed my mind");
      }),
    ).rejects.toThrow("changed my mind");
    await db.asRole("authenticated", as, (tx) => tx.query(`delete from public.notes where body = 'two'`));
    await db.settled();
    off();
    expect(got.map((c) => [c.type, c.table, c.record?.body ?? null, c.oldRecord?.body ?? null])).toEqual([
      ["INSERT", "notes", "one", null],
      ["INSERT", "notes", "two", null],
      ["UPDATE", "notes", "uno", "one"],
      ["DELETE", "notes", null, "two"],
    ]);
  });
});

describe("reset", () => {
  it("starts again from the template", async () => {
    await notesTable();
    await ctx.b.reset();
    expect(await sql(ctx.b, `select to_regclass('public.notes') as t`)).toEqual([{ t: null }]);
  });
});

describe("the gateway", () => {
  it("wants an API key, answers CORS, and serves the test routes", async () => {
    const url = ctx.b.url;
    const none = await fetch(`${url}/rest/v1/anything`);
    expect(none.status).toBe(401);
    expect(await none.json()).toMatchObject({ message: "No API key found in request" });
    const wrong = await fetch(`${url}/rest/v1/anything`, { headers: { apikey: "nope" } });
    expect(wrong.status).toBe(401);
    expect(await wrong.json()).toMatchObject({ message: "Invalid API key" });
    expect(wrong.headers.get("access-control-allow-origin")).toBe("*");

    const pre = await fetch(`${url}/rest/v1/tracks`, {
      method: "OPTIONS",
      headers: { Origin: "svxapp://localhost", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "apikey, authorization, content-type, prefer" },
    });
    expect(pre.status).toBe(200);
    expect(pre.headers.get("access-control-allow-origin")).toBe("*");
    expect(pre.headers.get("access-control-allow-headers")).toBe("apikey, authorization, content-type, prefer");

    const clock = await fetch(`${url}/__test/clock`, { method: "POST", body: JSON.stringify({ advanceMs: 3_600_000 }) });
    const now = new Date(((await clock.json()) as { now: string }).now).getTime();
    expect(now - Date.now()).toBeGreaterThan(3_500_000);
    const rows = await fetch(`${url}/__test/sql`, { method: "POST", body: JSON.stringify({ sql: "select $1::int + 1 as n", params: [41] }) });
    expect(await rows.json()).toEqual({ rows: [{ n: 42 }] });
  });
});
