// What one ordinary account may ask of the database through REST, so that
// it cannot hold the database for everyone else: texts only as long as the
// page writes them, bounded bodies, and every request under its role's
// statement timeout.
import { randomUUID } from "node:crypto";
import { describe, expect, it } from "vitest";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { useBackend } from "./harness.js";
import { account, siteCall } from "./site-fixture.js";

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
