// Guessing against the authentication face: e-mailed codes, passwords and
// authenticator codes, tried from one client address and from several
// (other loopback addresses), by someone who does not hold the account or
// by an account after someone else's address. Each case ends with the
// right answer refused while the limit holds.
import { createHmac } from "node:crypto";
import { request } from "node:http";
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { createUser, signInTokens } from "../src/auth/admin.js";

const ctx = useBackend();

type Answer = { status: number; body: Record<string, unknown> };

// A POST to the authentication face from a chosen loopback address, as the
// service's newer clients send it.
function post(path: string, body: unknown, from = "127.0.0.1", token?: string): Promise<Answer> {
  const url = new URL(path, ctx.b.url);
  const text = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const req = request(
      url,
      {
        method: "POST",
        localAddress: from,
        headers: {
          apikey: ctx.b.anonKey,
          Authorization: `Bearer ${token ?? ctx.b.anonKey}`,
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(text),
          "X-Supabase-Api-Version": "2024-01-01",
        },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const raw = Buffer.concat(chunks).toString("utf8");
          resolve({ status: res.statusCode ?? 0, body: raw ? (JSON.parse(raw) as Record<string, unknown>) : {} });
        });
      },
    );
    req.on("error", reject);
    req.end(text);
  });
}

const codeOf = (to: string) => ctx.b.services.outbox.list(to).at(-1)!.data.code as string;
const otherCode = (code: string, n: number) => String((Number(code) + 1 + n) % 10 ** code.length).padStart(code.length, "0");
const verify = (email: string, token: string, type: string, from?: string) => post("/auth/v1/verify", { email, token, type }, from);
const password = (email: string, pw: string, from?: string) => post("/auth/v1/token?grant_type=password", { email, password: pw }, from);
const LIMITED = { status: 429, body: { code: "over_request_rate_limit", message: "Request rate limit reached" } };
const outcome = (a: Answer) => ({ status: a.status, body: { code: a.body.code, message: a.body.message } });
const minutes = (n: number) => ctx.b.services.clock.advance(n * 60_000);

describe("an e-mailed code", () => {
  it("takes 10 wrong tries for its address in 15 minutes from any addresses, then not even the right code", async () => {
    expect((await post("/auth/v1/signup", { email: "victim@example.com", password: "victim-password" })).status).toBe(200);
    const code = codeOf("victim@example.com");
    // The guesser spreads the tries over addresses.
    for (let i = 0; i < 10; i++) {
      const wrong = await verify("victim@example.com", otherCode(code, i), "email", `127.0.0.${2 + (i % 3)}`);
      expect(wrong.status).toBe(403);
    }
    expect(outcome(await verify("victim@example.com", code, "email", "127.0.0.9"))).toEqual(LIMITED);
    expect(await sql(ctx.b, `select email_confirmed_at from auth.users where email = 'victim@example.com'`)).toEqual([{ email_confirmed_at: null }]);
    // Another address's code is not held up, and the owner's code works
    // once the tries have aged out.
    expect((await post("/auth/v1/signup", { email: "other@example.com", password: "other-password" }, "127.0.0.2")).status).toBe(200);
    expect((await verify("other@example.com", codeOf("other@example.com"), "email", "127.0.0.2")).status).toBe(200);
    minutes(15);
    expect((await verify("victim@example.com", code, "email")).status).toBe(200);
  });

  it("of a changed address cannot be found by the account that asked for the change", async () => {
    const b = await createUser(ctx.b.services, { email: "bob@example.com", password: "bob-password", confirmed: true });
    const session = await signInTokens(ctx.b.services, b.id);
    const change = await fetch(`${ctx.b.url}/auth/v1/user`, {
      method: "PUT",
      headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${session.access_token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ email: "listed-by-alice@example.com" }),
    });
    expect(change.status).toBe(200);
    const code = codeOf("listed-by-alice@example.com");
    const tries: number[] = [];
    for (let i = 0; i < 12; i++) tries.push((await verify("listed-by-alice@example.com", otherCode(code, i), "email_change")).status);
    expect(tries).toEqual([...Array(10).fill(403), 429, 429]);
    expect(outcome(await verify("listed-by-alice@example.com", code, "email_change", "127.0.0.5"))).toEqual(LIMITED);
    expect(await sql(ctx.b, `select email from auth.users where id = $1`, [b.id])).toEqual([{ email: "bob@example.com" }]);
  });

  it("is tried at most 30 times in a row from one address, whatever the accounts, refilling over 5 minutes", async () => {
    const tries: number[] = [];
    for (let i = 0; i < 31; i++) tries.push((await verify(`nobody${i}@example.com`, "123456", "email")).status);
    expect(tries).toEqual([...Array(30).fill(403), 429]);
    // Another address is its own; one of the first address's tries comes
    // back every 10 seconds.
    expect((await verify("nobody@example.com", "123456", "email", "127.0.0.2")).status).toBe(403);
    expect((await verify("nobody@example.com", "123456", "email")).status).toBe(429);
    ctx.b.services.clock.advance(10_000);
    expect((await verify("nobody@example.com", "123456", "email")).status).toBe(403);
  });
});

describe("a password", () => {
  it("takes 10 wrong tries in 15 minutes, then not even the right one, while others sign in", async () => {
    await createUser(ctx.b.services, { email: "alice@example.com", password: "alice-password", confirmed: true });
    await createUser(ctx.b.services, { email: "carol@example.com", password: "carol-password", confirmed: true });
    const tries: number[] = [];
    for (let i = 0; i < 10; i++) tries.push((await password("alice@example.com", `guess-${i}`, `127.0.0.${2 + (i % 4)}`)).status);
    expect(tries).toEqual(Array(10).fill(400));
    expect(outcome(await password("Alice@Example.com", "alice-password", "127.0.0.8"))).toEqual(LIMITED);
    expect((await password("carol@example.com", "carol-password")).status).toBe(200);
    minutes(15);
    expect((await password("alice@example.com", "alice-password")).status).toBe(200);
  });
});

// An authenticator app: RFC 4226 dynamic truncation over RFC 6238 steps.
function authenticatorCode(key: Buffer, unixSeconds: number): string {
  const counter = Buffer.alloc(8);
  counter.writeUInt32BE(Math.floor(unixSeconds / 30), 4);
  const h = createHmac("sha1", key).update(counter).digest();
  const o = h[19] & 0xf;
  const bin = ((h[o] & 0x7f) << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3];
  return String(bin % 1e6).padStart(6, "0");
}

describe("an authenticator code", () => {
  // "12345678901234567890" in base32.
  const SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  const KEY = Buffer.from("12345678901234567890");

  async function withFactor() {
    const u = await createUser(ctx.b.services, { email: "mfa@example.com", password: "mfa-password", confirmed: true });
    const [f] = await sql<{ id: string }>(
      ctx.b,
      `insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, 'Authenticator', 'totp', 'verified', $2) returning id`,
      [u.id, SECRET],
    );
    // The middle of a 30-second step, so that the step does not turn while
    // the test runs.
    const clock = ctx.b.services.clock;
    clock.advance((45_000 - (clock.now() % 30_000)) % 30_000);
    return { factor: f.id, signIn: async () => (await signInTokens(ctx.b.services, u.id)).access_token };
  }

  async function attempt(factor: string, token: string, code: string, from = "127.0.0.1"): Promise<Answer> {
    const challenge = await post(`/auth/v1/factors/${factor}/challenge`, {}, from, token);
    expect(challenge.status).toBe(200);
    return post(`/auth/v1/factors/${factor}/verify`, { challenge_id: challenge.body.id, code }, from, token);
  }

  it("is taken once per time step: the same code again, or an earlier step's, is refused", async () => {
    const { factor, signIn } = await withFactor();
    const now = ctx.b.services.clock.nowSeconds();
    const code = authenticatorCode(KEY, now);
    expect((await attempt(factor, await signIn(), code)).status).toBe(200);
    // Someone who saw the code (over the shoulder, a phishing page) is too late.
    expect(outcome(await attempt(factor, await signIn(), code, "127.0.0.2"))).toEqual({
      status: 422,
      body: { code: "mfa_verification_failed", message: "Invalid TOTP code entered" },
    });
    expect((await attempt(factor, await signIn(), authenticatorCode(KEY, now - 30))).status).toBe(422);
    // The next step's code is a new one.
    expect((await attempt(factor, await signIn(), authenticatorCode(KEY, now + 30))).status).toBe(200);
  });

  it("takes 10 wrong tries for the factor in 15 minutes, then not even the right code", async () => {
    const { factor, signIn } = await withFactor();
    const token = await signIn();
    const right = authenticatorCode(KEY, ctx.b.services.clock.nowSeconds());
    const tries: number[] = [];
    for (let i = 0; i < 10; i++) tries.push((await attempt(factor, token, otherCode(right, i * 3), `127.0.0.${2 + (i % 3)}`)).status);
    expect(tries).toEqual(Array(10).fill(422));
    expect(outcome(await attempt(factor, token, right, "127.0.0.7"))).toEqual(LIMITED);
    expect(await sql(ctx.b, `select aal from auth.sessions`)).toEqual([{ aal: "aal1" }]);
  });
});
