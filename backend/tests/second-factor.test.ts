// The second factor is a lock: an account with a verified authenticator
// app, signed in with its password alone (or through a recovery code),
// reaches nothing of the account through REST, storage, realtime or the
// site until the factor is verified in that session; what finishing or
// abandoning the sign-in needs still answers. An account without a factor
// is unaffected.
import { createHmac } from "node:crypto";
import { describe, expect, it } from "vitest";
import { createClient, type RealtimeChannel, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { client, sql, useBackend } from "./harness.js";
import { siteCall } from "./site-fixture.js";
import { createUser, signInTokens } from "../src/auth/admin.js";

const ctx = useBackend();
const b = () => ctx.b;

const SECRET = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

// RFC 6238 with SHA-1, written here apart from the backend's.
function authenticatorCode(secret: string, unixSeconds: number): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const bits = [...secret].map((ch) => alphabet.indexOf(ch).toString(2).padStart(5, "0")).join("");
  const key = Buffer.from((bits.match(/.{8}/g) ?? []).map((x) => parseInt(x, 2)));
  const counter = Buffer.alloc(8);
  counter.writeUInt32BE(Math.floor(unixSeconds / 30), 4);
  const h = createHmac("sha1", key).update(counter).digest();
  const o = h[19] & 0xf;
  return String((((h[o] & 0x7f) << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3]) % 1_000_000).padStart(6, "0");
}

const asToken = (token: string): SupabaseClient =>
  createClient(b().url, b().anonKey, { accessToken: async () => token, realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket } });

// An account with a track, its file, a playlist and a notification; with a
// verified TOTP factor when `factor`.
async function accountWithData(name: string, factor: boolean) {
  const email = `${name}@example.com`;
  const u = await createUser(b().services, { email, password: "correct horse" });
  await sql(b(), `update public.profiles set username = $1 where id = $2`, [name, u.id]);
  if (factor) {
    await sql(b(), `insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, 'Authenticator', 'totp', 'verified', $2)`, [u.id, SECRET]);
  }
  const owner = asToken((await signInTokens(b().services, u.id, { aal: "aal2" })).access_token);
  const path = `${u.id}/song.mp3`;
  expect((await owner.storage.from("tracks").upload(path, new Blob(["audio"], { type: "audio/mpeg" }))).error).toBeNull();
  const [t] = await sql<{ id: string }>(b(), `insert into public.tracks (user_id, title, file_size, storage_path) values ($1, 'Mine', 5, $2) returning id`, [u.id, path]);
  await sql(b(), `insert into public.playlists (user_id, name) values ($1, 'List')`, [u.id]);
  await sql(b(), `insert into public.notifications (user_id, type, title) values ($1, 'info', 'Hello')`, [u.id]);
  return { id: u.id, email, trackId: t.id, path };
}

// What a session reaches of its own account: each entry names a way in
// that answered with the account's data or let a change through.
async function reach(token: string, who: { id: string; trackId: string; path: string }) {
  const c = asToken(token);
  const got: string[] = [];
  for (const table of ["tracks", "playlists", "profiles", "notifications"]) {
    const r = await c.from(table).select("id");
    if ((r.data ?? []).length > 0) got.push(table);
  }
  if (((await c.rpc("get_accessible_tracks", { p_track_ids: [who.trackId] })).data ?? []).length > 0) got.push("rpc");
  if ((await c.storage.from("tracks").download(who.path)).data) got.push("download");
  if ((await c.storage.from("tracks").createSignedUrl(who.path, 60)).data?.signedUrl) got.push("signed");
  if (!(await c.storage.from("tracks").upload(`${who.id}/new.mp3`, new Blob(["x"], { type: "audio/mpeg" }))).error) got.push("upload");
  if (!(await c.from("user_play_events").insert({ user_id: who.id, track_id: who.trackId })).error) got.push("play");
  if ((await siteCall(b(), "GET", "/api/profile", { token })).status === 200) got.push("site");
  const made = await siteCall(b(), "POST", "/api/playlists", { token, body: { name: "New" } });
  if (made.status === 201) got.push("site-write");
  return got.join(" ");
}

const EVERYTHING = "tracks playlists profiles notifications rpc download signed upload play site site-write";

describe("an account with a verified second factor", () => {
  it("reaches nothing at aal1, everything at aal2; an account without a factor is unaffected", async () => {
    const alice = await accountWithData("alice", true);
    const bob = await accountWithData("bob", false);

    // A password sign-in, as the page makes it: aal1.
    const c = client(b());
    expect((await c.auth.signInWithPassword({ email: alice.email, password: "correct horse" })).error).toBeNull();
    const aal1 = (await c.auth.getSession()).data.session!.access_token;
    expect(await reach(aal1, alice)).toBe("");
    const refused = await siteCall(b(), "GET", "/api/profile", { token: aal1 });
    expect([refused.status, refused.body]).toEqual([403, { error: "Finish signing in with your second factor first.", code: "insufficient_aal" }]);

    // The account cannot be deleted from there.
    const gone = await siteCall(b(), "DELETE", "/api/settings/delete-account", { token: aal1 });
    expect(gone.status).toBe(403);
    expect(await sql(b(), `select 1 from auth.users where id = $1`, [alice.id])).toHaveLength(1);

    expect(await reach((await signInTokens(b().services, bob.id)).access_token, bob)).toBe(EVERYTHING);

    // Finishing the sign-in still answers: the factor list, challenge,
    // verify; then the same client reaches everything.
    const factors = (await c.auth.mfa.listFactors()).data!;
    expect(factors.totp.map((f) => f.status)).toEqual(["verified"]);
    const clock = b().services.clock;
    clock.advance((45_000 - (clock.now() % 30_000)) % 30_000);
    const challenge = await c.auth.mfa.challenge({ factorId: factors.totp[0].id });
    expect(challenge.error).toBeNull();
    const verified = await c.auth.mfa.verify({ factorId: factors.totp[0].id, challengeId: challenge.data!.id, code: authenticatorCode(SECRET, clock.nowSeconds()) });
    expect(verified.error).toBeNull();
    const aal2 = (await c.auth.getSession()).data.session!.access_token;
    expect(await reach(aal2, alice)).toBe(EVERYTHING);
    // Signing out (giving the sign-in up) answers at aal1 too.
    const other = client(b());
    await other.auth.signInWithPassword({ email: alice.email, password: "correct horse" });
    expect((await other.auth.signOut({ scope: "local" })).error).toBeNull();
  });

  it("signed in through a recovery code is aal1 too, and reaches nothing", async () => {
    const alice = await accountWithData("alice", true);
    const c = client(b());
    await c.auth.resetPasswordForEmail(alice.email);
    const code = String(b().services.outbox.list(alice.email).filter((m) => m.data.type === "recovery").at(-1)!.data.code);
    expect((await c.auth.verifyOtp({ email: alice.email, token: code, type: "recovery" })).error).toBeNull();
    expect(await reach((await c.auth.getSession()).data.session!.access_token, alice)).toBe("");
  });

  it("hears no realtime change at aal1, while an aal2 session of the same account does", async () => {
    const alice = await accountWithData("alice", true);
    const listen = async (token: string, seen: string[]) => {
      const c = asToken(token);
      await c.realtime.setAuth(token);
      const ch: RealtimeChannel = c
        .channel(`notifications:${alice.id}:${seen.length}`)
        .on("postgres_changes", { event: "INSERT", schema: "public", table: "notifications" }, (p) => void seen.push((p.new as { title: string }).title));
      await new Promise<void>((resolve, reject) => ch.subscribe((s, err) => (s === "SUBSCRIBED" ? resolve() : s === "CHANNEL_ERROR" ? reject(err) : undefined)));
      return c;
    };
    const low: string[] = [];
    const high: string[] = [];
    const c1 = await listen((await signInTokens(b().services, alice.id)).access_token, low);
    const c2 = await listen((await signInTokens(b().services, alice.id, { aal: "aal2" })).access_token, high);
    await sql(b(), `insert into public.notifications (user_id, type, title) values ($1, 'info', 'Private')`, [alice.id]);
    await expect.poll(() => high, { timeout: 15_000 }).toEqual(["Private"]);
    await b().services.db.settled();
    expect(low).toEqual([]);
    c1.realtime.disconnect();
    c2.realtime.disconnect();
  });
});
