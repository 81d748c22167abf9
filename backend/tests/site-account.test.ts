// The account's settings at the web site's stand-in: the profile photo,
// the time of the last password change, the privacy switches, and deleting
// the account (after which its tokens are refused and a local sign-out
// still ends the session in the client, as with the hosted service).
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { describe, expect, it } from "vitest";
import { client, sql, useBackend } from "./harness.js";
import { account, siteCall } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;

// A few bytes with the JPEG start-of-image marker, enough for the check.
const JPEG = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), Buffer.from("not really a picture, but a jpeg by its first bytes")]);

function form(field: string, file: Buffer, fileName: string, type: string): { body: Buffer; contentType: string } {
  const boundary = "----testboundary7MA4YWxkTrZu0gW";
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="${fileName}"\r\nContent-Type: ${type}\r\n\r\n`),
    file,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return { body, contentType: `multipart/form-data; boundary=${boundary}` };
}

function post(path: string, token: string | undefined, payload: { body: Buffer; contentType: string }): Promise<{ status: number; body: Record<string, unknown> }> {
  const s = b().site!;
  const headers: Record<string, string> = { Host: `www.${s.domain}`, "Content-Type": payload.contentType };
  if (token) headers.Authorization = `Bearer ${token}`;
  return new Promise((resolve, reject) => {
    const req = request(`${s.url}${path}`, { method: "POST", headers, ca: readFileSync(s.caFile), servername: `www.${s.domain}` }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode ?? 0, body: JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}") }));
    });
    req.on("error", reject);
    req.end(payload.body);
  });
}

const publicAvatar = (path: string) => fetch(`${b().url}/storage/v1/object/public/avatars/${path}`);
const avatarPath = async (id: string) => (await sql<{ avatar_path: string | null }>(b(), `select avatar_path from public.profiles where id = $1`, [id]))[0].avatar_path;

describe("the profile photo", () => {
  it("is stored in the user's folder, served publicly, replaced by the next and removed on request", async () => {
    const alice = await account(b(), "alice", "alice");
    const first = await post("/api/profile/avatar", alice.token, form("avatar", JPEG, "avatar.jpg", "image/jpeg"));
    expect(first.status).toBe(200);
    const path1 = first.body.avatar_path as string;
    expect(path1.startsWith(`${alice.id}/`)).toBe(true);
    expect(await avatarPath(alice.id)).toBe(path1);
    const served = await publicAvatar(path1);
    expect(served.status).toBe(200);
    expect(Buffer.from(await served.arrayBuffer()).equals(JPEG)).toBe(true);

    const second = await post("/api/profile/avatar", alice.token, form("avatar", Buffer.concat([JPEG, Buffer.from("2")]), "avatar.jpg", "image/jpeg"));
    const path2 = second.body.avatar_path as string;
    expect(path2).not.toBe(path1);
    expect((await publicAvatar(path1)).ok).toBe(false);
    expect((await publicAvatar(path2)).ok).toBe(true);

    expect((await siteCall(b(), "DELETE", "/api/profile/avatar", { token: alice.token })).status).toBe(200);
    expect(await avatarPath(alice.id)).toBeNull();
    expect((await publicAvatar(path2)).ok).toBe(false);
  });

  it.each([
    ["a PNG", form("avatar", Buffer.from("\x89PNG\r\n\x1a\nxxxx", "binary"), "avatar.png", "image/png"), 400, "not_jpeg"],
    ["another field", form("photo", JPEG, "avatar.jpg", "image/jpeg"), 400, "no_file"],
    ["no form at all", { body: JPEG, contentType: "image/jpeg" }, 400, "invalid_form"],
    ["more than 5 MB", form("avatar", Buffer.concat([JPEG, Buffer.alloc(5 * 1024 * 1024)]), "avatar.jpg", "image/jpeg"), 413, "too_large"],
  ])("refuses %s with an error and keeps the photo", async (_what, payload, status, code) => {
    const alice = await account(b(), "alice", "alice");
    const kept = (await post("/api/profile/avatar", alice.token, form("avatar", JPEG, "avatar.jpg", "image/jpeg"))).body.avatar_path;
    const r = await post("/api/profile/avatar", alice.token, payload);
    expect([r.status, r.body.code]).toEqual([status, code]);
    expect(typeof r.body.error).toBe("string");
    expect(await avatarPath(alice.id)).toBe(kept);
  });

  it("needs a signed-in user", async () => {
    expect((await post("/api/profile/avatar", undefined, form("avatar", JPEG, "avatar.jpg", "image/jpeg"))).status).toBe(401);
    expect((await siteCall(b(), "DELETE", "/api/profile/avatar")).status).toBe(401);
  });
});

describe("the password's change time", () => {
  it("is the backend's now, stored and answered", async () => {
    const alice = await account(b(), "alice", "alice");
    b().services.clock.advance(20 * 60_000);
    const expected = b().services.clock.now();
    const r = await siteCall(b(), "POST", "/api/profile/password-changed-at", { token: alice.token });
    expect(r.status).toBe(200);
    const at = Date.parse(r.body.password_changed_at as string);
    // Between the (advanced) clock before the request and after it.
    expect(at).toBeGreaterThanOrEqual(expected - 1);
    expect(at).toBeLessThanOrEqual(b().services.clock.now());
    const stored = await sql<{ t: Date }>(b(), `select password_changed_at as t from public.profiles where id = $1`, [alice.id]);
    expect(new Date(stored[0].t).toISOString()).toBe(r.body.password_changed_at);
  });
});

describe("the privacy switches", () => {
  it("each column is set alone and the answer holds all four as stored", async () => {
    const alice = await account(b(), "alice", "alice");
    const columns = ["is_public", "show_top_tracks", "show_top_playlists", "show_hours"];
    const state: Record<string, boolean> = { is_public: false, show_top_tracks: false, show_top_playlists: false, show_hours: false };
    for (const column of columns) {
      const r = await siteCall(b(), "POST", "/api/profile/privacy", { token: alice.token, body: { column, value: true } });
      state[column] = true;
      expect(r).toEqual({ status: 200, body: state });
    }
    const off = await siteCall(b(), "POST", "/api/profile/privacy", { token: alice.token, body: { column: "show_hours", value: false } });
    expect(off.body.show_hours).toBe(false);
    expect((await sql(b(), `select is_public, show_hours from public.profiles where id = $1`, [alice.id]))[0]).toEqual({ is_public: true, show_hours: false });
  });

  it.each([
    ["an unknown column", { column: "username", value: true }, "invalid_column"],
    ["a column smuggling SQL", { column: "is_public = true, username = 'x' --", value: true }, "invalid_column"],
    ["a value that is not a boolean", { column: "is_public", value: "true" }, "invalid_value"],
  ])("refuses %s", async (_what, body, code) => {
    const alice = await account(b(), "alice", "alice");
    const r = await siteCall(b(), "POST", "/api/profile/privacy", { token: alice.token, body });
    expect([r.status, r.body.code]).toEqual([400, code]);
    expect((await sql(b(), `select username, is_public from public.profiles where id = $1`, [alice.id]))[0]).toEqual({ username: "alice", is_public: false });
  });
});

describe("deleting the account", () => {
  it("removes the user, its rows and its objects, leaves others alone, and ends its tokens", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const c = client(b());
    expect((await c.auth.signInWithPassword({ email: alice.email, password: "correct horse" })).error).toBeNull();
    const up = await c.storage.from("tracks").upload(`${alice.id}/song.mp3`, new Blob([Buffer.from("ID3 a song")]), { contentType: "audio/mpeg" });
    expect(up.error).toBeNull();
    await sql(b(), `insert into public.tracks (user_id, title, file_size, storage_path) values ($1, 'Song', 10, $2), ($3, 'Bob''s', 10, $4)`, [
      alice.id,
      `${alice.id}/song.mp3`,
      bob.id,
      `${bob.id}/x.mp3`,
    ]);
    await post("/api/profile/avatar", alice.token, form("avatar", JPEG, "avatar.jpg", "image/jpeg"));

    const r = await siteCall(b(), "DELETE", "/api/settings/delete-account", { token: alice.token });
    expect(r.status).toBe(200);
    expect(await sql(b(), `select 1 from auth.users where id = $1`, [alice.id])).toEqual([]);
    expect(await sql(b(), `select 1 from public.tracks where user_id = $1`, [alice.id])).toEqual([]);
    expect(await sql(b(), `select name from storage.objects where starts_with(name, $1)`, [`${alice.id}/`])).toEqual([]);
    expect(await sql(b(), `select title from public.tracks where user_id = $1`, [bob.id])).toEqual([{ title: "Bob's" }]);

    // The old token is refused by the site and by the backend.
    expect((await siteCall(b(), "DELETE", "/api/settings/delete-account", { token: alice.token })).status).toBe(401);
    expect((await c.auth.getUser()).error?.status).toBe(403);
    // The client's local sign-out still ends its session without an error.
    expect((await c.auth.signOut({ scope: "local" })).error).toBeNull();
    expect((await c.auth.getSession()).data.session).toBeNull();
  });

  it("needs a signed-in user", async () => {
    expect((await siteCall(b(), "DELETE", "/api/settings/delete-account")).status).toBe(401);
  });
});
