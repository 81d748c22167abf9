// The web site's stand-in over TLS: its certificate, the token check of its
// routes, usernames and the profile, and device links from the code to the
// sign-in of the asking device.
import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync, statSync } from "node:fs";
import { request } from "node:https";
import { connect, type PeerCertificate } from "node:tls";
import { describe, expect, it } from "vitest";
import { client, sql, useBackend } from "./harness.js";
import { createUser, signInTokens } from "../src/auth/admin.js";
import { signJwt } from "../src/jwt.js";
import type { RunningBackend } from "../src/backend.js";

const ctx = useBackend();
const b = () => ctx.b;
const site = () => {
  if (!b().site) throw new Error("no site");
  return b().site!;
};

interface Answer {
  status: number;
  body: Record<string, unknown>;
}

// A request as the shell's HTTP plugin sends it: to www.<domain>, the
// certificate checked against the CA file alone.
function call(method: string, path: string, opts: { token?: string; body?: unknown; raw?: string; headers?: Record<string, string> } = {}): Promise<Answer> {
  const s = site();
  const payload = opts.raw ?? (opts.body === undefined ? undefined : JSON.stringify(opts.body));
  const headers: Record<string, string> = { Host: `www.${s.domain}`, ...(opts.headers ?? {}) };
  if (payload !== undefined) headers["Content-Type"] = "application/json";
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  return new Promise((resolve, reject) => {
    const req = request(
      `${s.url}${path}`,
      { method, headers, ca: readFileSync(s.caFile), servername: `www.${s.domain}` },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          resolve({ status: res.statusCode ?? 0, body: text === "" ? {} : JSON.parse(text) });
        });
      },
    );
    req.on("error", reject);
    req.end(payload);
  });
}

async function account(bk: RunningBackend, name: string, username?: string) {
  const u = await createUser(bk.services, { email: `${name}@example.com`, password: "correct horse" });
  if (username) await sql(bk, `update public.profiles set username = $1 where id = $2`, [username, u.id]);
  const session = await signInTokens(bk.services, u.id);
  return { id: u.id, email: u.email, token: session.access_token, session };
}

const HOUR_MS = 3_600_000;
const DAY_MS = 24 * HOUR_MS;
const advance = (ms: number) => b().services.clock.advance(ms);

describe("the site's TLS", () => {
  it("presents a certificate for both names from the throw-away CA, kept private", async () => {
    const s = site();
    const ca = readFileSync(s.caFile);
    const peer = (servername: string, trust?: Buffer) =>
      new Promise<PeerCertificate>((resolve, reject) => {
        const sock = connect({ host: "127.0.0.1", port: s.port, servername, ca: trust, rejectUnauthorized: true }, () => {
          const cert = sock.getPeerCertificate();
          sock.end();
          resolve(cert);
        });
        sock.on("error", reject);
      });
    for (const name of [`www.${s.domain}`, s.domain]) {
      const cert = await peer(name, ca);
      expect(cert.subjectaltname).toBe(`DNS:www.${s.domain}, DNS:${s.domain}`);
      expect(cert.issuer.CN).toBe("Sonvex local site CA");
    }
    await expect(peer("other.example", ca)).rejects.toThrow(/altnames|Hostname/i);
    await expect(peer(`www.${s.domain}`)).rejects.toThrow(/self.signed|unable to (get|verify)/i);
    expect(s.domain).toBe("sonvex.test");
    expect(s.origin).toBe("https://www.sonvex.test");
    expect(s.connectTo).toBe(`www.sonvex.test:443:127.0.0.1:${s.port},sonvex.test:443:127.0.0.1:${s.port}`);
    for (const f of ["ca.pem", "ca-key.pem", "site.pem", "site-key.pem"]) {
      expect(statSync(`${s.caFile.replace(/ca\.pem$/, "")}${f}`).mode & 0o777).toBe(0o600);
    }
  });
});

describe("the token check", () => {
  it("admits a live session's access token only", async () => {
    const alice = await account(b(), "alice");
    const bob = await account(b(), "bob");
    const claims = JSON.parse(Buffer.from(alice.token.split(".")[1], "base64url").toString()) as Record<string, unknown>;
    const cases: [string, string | undefined, Record<string, string>?][] = [
      ["no token", undefined],
      ["not a token", "garbage"],
      ["signed with another secret", signJwt(claims, "not the backend's secret, not at all")],
      ["the anonymous key", b().anonKey],
      ["the service key", b().serviceKey],
      ["not a bearer", undefined, { Authorization: `Basic ${Buffer.from("a:b").toString("base64")}` }],
    ];
    for (const [what, token, headers] of cases) {
      const r = await call("GET", "/api/username?u=someone", { token, headers });
      expect([what, r.status, typeof r.body.error]).toEqual([what, 401, "string"]);
    }
    expect((await call("GET", "/api/username?u=someone", { token: alice.token })).status).toBe(200);

    // Signed out: the session is gone though the token has not expired.
    const signedOut = await fetch(`${b().url}/auth/v1/logout?scope=local`, {
      method: "POST",
      headers: { apikey: b().anonKey, Authorization: `Bearer ${bob.token}` },
    });
    expect(signedOut.status).toBe(204);
    expect((await call("GET", "/api/username?u=someone", { token: bob.token })).status).toBe(401);

    advance(HOUR_MS + 1000);
    const expired = await call("GET", "/api/username?u=someone", { token: alice.token });
    expect(expired).toEqual({ status: 401, body: { error: "Your session has expired. Sign in again.", code: "session_expired" } });
  });

  it("answers unknown routes and methods with JSON", async () => {
    expect(await call("GET", "/api/nothing-here")).toEqual({ status: 404, body: { error: "Not found.", code: "not_found" } });
    expect((await call("DELETE", "/api/username/lookup")).status).toBe(405);
  });
});

describe("usernames", () => {
  it("lead from a username to its account's address before sign-in", async () => {
    const alice = await account(b(), "alice", "Alice_1");
    for (const typed of ["Alice_1", "alice_1", "  ALICE_1 ", "@alice_1"]) {
      expect(await call("POST", "/api/username/lookup", { body: { username: typed } })).toEqual({ status: 200, body: { email: alice.email } });
    }
    for (const typed of ["nobody", "no", "bad name!"]) {
      expect(await call("POST", "/api/username/lookup", { body: { username: typed } })).toEqual({
        status: 404,
        body: { error: "No account found with that username.", code: "not_found" },
      });
    }
    expect((await call("POST", "/api/username/lookup", { body: { user: "alice_1" } })).status).toBe(400);
    expect((await call("POST", "/api/username/lookup", { raw: "{not json" })).status).toBe(400);
  });

  it("are available unless another account has them, in any case", async () => {
    await account(b(), "alice", "Alice_1");
    const bob = await account(b(), "bob", "bob");
    const cases: [string, boolean][] = [
      ["fresh_name", true],
      ["bob", true],
      ["BOB", true],
      ["alice_1", false],
      ["ALICE_1", false],
      ["ab", false],
      ["has-hyphen", false],
      ["x".repeat(21), false],
    ];
    for (const [u, available] of cases) {
      const r = await call("GET", `/api/username?u=${encodeURIComponent(u)}`, { token: bob.token });
      expect([u, r.status, r.body.available]).toEqual([u, 200, available]);
      if (!available) expect(typeof r.body.reason).toBe("string");
    }
  });
});

describe("POST /api/profile", () => {
  const profileOf = async (id: string) =>
    (await sql(b(), `select username, display_name, bio, username_changed_at from public.profiles where id = $1`, [id]))[0];

  it("sets the username first, then the names, and refuses what breaks the rules without writing", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob");
    expect(await call("POST", "/api/profile", { token: bob.token, body: { username: "Bobby" } })).toEqual({
      status: 200,
      body: { profile: { username: "Bobby", display_name: null, bio: null, username_changed_at: null } },
    });
    const saved = await call("POST", "/api/profile", {
      token: bob.token,
      body: { username: "Bobby", display_name: "  Bob B.  ", bio: "Plays bass." },
    });
    expect(saved.body).toEqual({ profile: { username: "Bobby", display_name: "Bob B.", bio: "Plays bass.", username_changed_at: null } });
    // A member left out stays; an empty one clears.
    await call("POST", "/api/profile", { token: bob.token, body: { username: "Bobby", bio: "" } });
    expect(await profileOf(bob.id)).toEqual({ username: "Bobby", display_name: "Bob B.", bio: null, username_changed_at: null });

    const refused: [Record<string, unknown>, number, string][] = [
      [{ username: "ALICE" }, 409, "username_taken"],
      [{ username: "no" }, 400, "invalid_username"],
      [{ username: "has space" }, 400, "invalid_username"],
      [{}, 400, "invalid_username"],
      [{ username: "Bobby", display_name: "d".repeat(51) }, 400, "invalid_display_name"],
      [{ username: "Bobby", bio: "b".repeat(201) }, 400, "invalid_bio"],
      [{ username: "Bobby", bio: 7 }, 400, "invalid_bio"],
    ];
    for (const [body, status, code] of refused) {
      const r = await call("POST", "/api/profile", { token: bob.token, body });
      expect([body, r.status, r.body.code, typeof r.body.error]).toEqual([body, status, code, "string"]);
    }
    expect(await profileOf(bob.id)).toEqual({ username: "Bobby", display_name: "Bob B.", bio: null, username_changed_at: null });
    expect((await profileOf(alice.id)).username).toBe("alice");
    expect((await call("POST", "/api/profile", { body: { username: "ghost" } })).status).toBe(401);
  });

  it("lets a chosen username change once every 30 days", async () => {
    const alice = await account(b(), "alice", "alice");
    const first = await call("POST", "/api/profile", { token: alice.token, body: { username: "alice_two" } });
    expect(first.status).toBe(200);
    const changedAt = new Date((first.body.profile as { username_changed_at: string }).username_changed_at).getTime();
    expect(Math.abs(changedAt - b().services.clock.now())).toBeLessThan(60_000);

    const fresh = async () => (await signInTokens(b().services, alice.id)).access_token;
    advance(29 * DAY_MS);
    const early = await call("POST", "/api/profile", { token: await fresh(), body: { username: "alice_three" } });
    expect(early.status).toBe(400);
    expect(early.body).toEqual({
      error: "You can change your username once every 30 days. Try again in 1 day.",
      code: "username_change_too_soon",
    });
    // Saving the names under the same username is no change.
    expect((await call("POST", "/api/profile", { token: await fresh(), body: { username: "alice_two", display_name: "A" } })).status).toBe(200);
    advance(DAY_MS);
    expect((await call("POST", "/api/profile", { token: await fresh(), body: { username: "alice_three" } })).status).toBe(200);
    expect((await profileOf(alice.id)).username).toBe("alice_three");
  });
});

describe("device links", () => {
  const publicKey = () => randomBytes(32).toString("base64");
  const wrapped = randomBytes(92).toString("base64");

  async function ask(token?: string) {
    const id = randomUUID();
    const r = await call("POST", "/api/device-link", { token, body: { id, public_key: publicKey(), device_name: "Windows PC" } });
    expect(r.status).toBe(200);
    return { id, poll: r.body.poll_token as string, expiresAt: r.body.expires_at as string };
  }
  const poll = (id: string, token: string) => call("GET", `/api/device-link/${id}?token=${encodeURIComponent(token)}`);

  it("sign a signed-out device in and hand it the key, once, for five minutes", async () => {
    const phone = await account(b(), "alice", "alice");
    const keyId = randomUUID();
    await sql(
      b(),
      `insert into public.user_keys (user_id, key_id, public_key, recovery_salt, recovery_wrapped_account_key) values ($1, $2, 'pk', 's', 'w')`,
      [phone.id, keyId],
    );
    const link = await ask();
    const expires = new Date(link.expiresAt).getTime() - b().services.clock.now();
    expect(expires).toBeGreaterThan(290_000);
    expect(expires).toBeLessThanOrEqual(300_000);
    expect((await poll(link.id, link.poll)).body).toEqual({ status: "pending", expires_at: link.expiresAt });
    expect((await poll(link.id, "not-the-token")).status).toBe(404);
    expect((await poll(link.id, "")).status).toBe(404);

    const approve = (token: string | undefined, body: Record<string, unknown>) => call("POST", `/api/device-link/${link.id}/approve`, { token, body });
    expect((await approve(undefined, { sign_in: true })).status).toBe(401);
    expect((await approve(phone.token, { key_id: keyId, wrapped_account_key: wrapped })).body.code).toBe("sign_in_needed");
    expect((await approve(phone.token, { key_id: randomUUID(), wrapped_account_key: wrapped, sign_in: true })).body.code).toBe("stale_key");
    expect((await approve(phone.token, { key_id: keyId, wrapped_account_key: "c2hvcnQ=", sign_in: true })).status).toBe(400);
    expect((await approve(phone.token, { key_id: keyId, sign_in: true })).status).toBe(400);
    expect((await poll(link.id, link.poll)).body.status).toBe("pending");

    expect(await approve(phone.token, { key_id: keyId, wrapped_account_key: wrapped, sign_in: true })).toEqual({
      status: 200,
      body: { status: "approved" },
    });
    expect((await approve(phone.token, { sign_in: true })).status).toBe(409);
    const done = await poll(link.id, link.poll);
    expect(done.body).toEqual({
      status: "approved",
      expires_at: link.expiresAt,
      user_id: phone.id,
      key_id: keyId,
      wrapped_account_key: wrapped,
      token_hash: expect.stringMatching(/^[0-9a-f]{56}$/),
    });

    // The asking device signs in with the token hash as the page does.
    const desktop = client(b());
    const { data, error } = await desktop.auth.verifyOtp({ token_hash: done.body.token_hash as string, type: "magiclink" });
    expect(error).toBeNull();
    expect(data.session?.user.id).toBe(phone.id);
    const again = await client(b()).auth.verifyOtp({ token_hash: done.body.token_hash as string, type: "magiclink" });
    expect(again.error).not.toBeNull();

    advance(300_000);
    expect(await poll(link.id, link.poll)).toEqual({ status: 404, body: { error: "This code expired.", code: "expired" } });
    expect((await approve(phone.token, { sign_in: true })).status).toBe(404);
  });

  it("hand a signed-in device its own account's key only, and no sign-in", async () => {
    const desktop = await account(b(), "alice", "alice");
    const stranger = await account(b(), "eve", "eve");
    const keyId = randomUUID();
    await sql(
      b(),
      `insert into public.user_keys (user_id, key_id, public_key, recovery_salt, recovery_wrapped_account_key) values ($1, $2, 'pk', 's', 'w')`,
      [desktop.id, keyId],
    );
    const link = await ask(desktop.token);
    const approve = (token: string, body: Record<string, unknown>) => call("POST", `/api/device-link/${link.id}/approve`, { token, body });
    expect(await approve(stranger.token, { key_id: keyId, wrapped_account_key: wrapped })).toEqual({
      status: 403,
      body: { error: "This code is for a different account.", code: "different_account" },
    });
    expect((await approve(desktop.token, { key_id: keyId, wrapped_account_key: wrapped, sign_in: true })).body.code).toBe("already_signed_in");
    expect((await approve(desktop.token, {})).status).toBe(400);
    expect((await approve(desktop.token, { key_id: keyId, wrapped_account_key: wrapped, sign_in: false })).status).toBe(200);
    expect((await poll(link.id, link.poll)).body).toEqual({
      status: "approved",
      expires_at: link.expiresAt,
      user_id: desktop.id,
      key_id: keyId,
      wrapped_account_key: wrapped,
    });
  });

  it("check what the asking device sends", async () => {
    const good = { id: randomUUID(), public_key: publicKey(), device_name: "Windows PC" };
    const cases: [Record<string, unknown>, number][] = [
      [{ ...good, id: "not-a-uuid" }, 400],
      [{ ...good, public_key: randomBytes(31).toString("base64") }, 400],
      [{ ...good, public_key: "not base64!" }, 400],
      [{ ...good, device_name: "" }, 400],
      [{ ...good, device_name: "n".repeat(101) }, 400],
      [good, 200],
      [{ ...good, public_key: publicKey() }, 409],
    ];
    for (const [body, status] of cases) {
      const r = await call("POST", "/api/device-link", { body });
      expect([body, r.status]).toEqual([body, status]);
      if (status !== 200) expect(typeof r.body.error).toBe("string");
    }
    expect((await call("POST", "/api/device-link", { token: "garbage", body: { ...good, id: randomUUID() } })).status).toBe(401);
    expect((await call("GET", `/api/device-link/not-a-uuid?token=x`)).status).toBe(404);
    // The poll token is kept only as its hash.
    const rows = await sql<{ poll_token_hash: string }>(b(), `select poll_token_hash from public.device_link_requests`);
    expect(rows).toEqual([{ poll_token_hash: expect.stringMatching(/^[0-9a-f]{64}$/) }]);
  });
});
