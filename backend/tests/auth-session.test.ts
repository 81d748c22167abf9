// Sessions: the access token's claims and expiry, refresh token rotation and
// reuse, sign-out scopes, the error bodies of both API versions, and the
// test-only account and session routes.
import { describe, expect, it } from "vitest";
import { client, useBackend } from "./harness.js";
import { createUser } from "../src/auth/admin.js";

const ctx = useBackend();

function payload(jwt: string): Record<string, unknown> {
  return JSON.parse(Buffer.from(jwt.split(".")[1], "base64url").toString("utf8"));
}

async function post(path: string, body: unknown, headers: Record<string, string> = {}): Promise<{ status: number; body: any; headers: Headers }> {
  const r = await fetch(`${ctx.b.url}/auth/v1${path}`, {
    method: "POST",
    headers: { apikey: ctx.b.anonKey, "Content-Type": "application/json", "X-Supabase-Api-Version": "2024-01-01", ...headers },
    body: JSON.stringify(body),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : undefined, headers: r.headers };
}

const refresh = (token: string) => post("/token?grant_type=refresh_token", { refresh_token: token });

async function getUser(accessToken: string): Promise<{ status: number; body: any }> {
  const r = await fetch(`${ctx.b.url}/auth/v1/user`, {
    headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${accessToken}`, "X-Supabase-Api-Version": "2024-01-01" },
  });
  return { status: r.status, body: await r.json() };
}

async function passwordSession(email: string) {
  const r = await post("/token?grant_type=password", { email, password: "session-pass" });
  expect(r.status).toBe(200);
  return r.body as { access_token: string; refresh_token: string; expires_at: number; user: { id: string } };
}

describe("access tokens", () => {
  it("carry the user, role, assurance level and session, and expire after an hour", async () => {
    const { id } = await createUser(ctx.b.services, { email: "clock@example.com", password: "session-pass" });
    const c = client(ctx.b);
    const { data } = await c.auth.signInWithPassword({ email: "clock@example.com", password: "session-pass" });
    const s = data.session!;
    const claims = payload(s.access_token);
    expect(claims).toMatchObject({
      aud: "authenticated",
      iss: `${ctx.b.url}/auth/v1`,
      sub: id,
      email: "clock@example.com",
      phone: "",
      role: "authenticated",
      aal: "aal1",
      amr: [{ method: "password", timestamp: expect.any(Number) }],
      session_id: expect.any(String),
      is_anonymous: false,
      app_metadata: { provider: "email", providers: ["email"] },
    });
    expect([claims.exp, (claims.exp as number) - (claims.iat as number)]).toEqual([s.expires_at, 3600]);

    ctx.b.services.clock.advance(3601_000);
    const expired = await c.auth.getUser();
    expect(expired.error).toMatchObject({ status: 403, code: "bad_jwt" });
    expect(expired.error?.message).toMatch(/expired/);

    const renewed = await c.auth.refreshSession();
    expect(renewed.error).toBeNull();
    expect(renewed.data.session?.refresh_token).not.toBe(s.refresh_token);
    expect(payload(renewed.data.session!.access_token).session_id).toBe(claims.session_id);
    expect((await c.auth.getUser()).data.user?.id).toBe(id);
  });

  it("of another signer, or of no user, are refused", async () => {
    const forged = ["eyJhbGciOiJIUzI1NiJ9", Buffer.from(JSON.stringify({ sub: "x", role: "authenticated" })).toString("base64url"), "c2ln"].join(".");
    const cases: [string, number, string][] = [
      [forged, 403, "bad_jwt"],
      [ctx.b.anonKey, 403, "bad_jwt"],
      ["not-a-jwt", 403, "bad_jwt"],
    ];
    for (const [token, status, code] of cases) {
      const r = await getUser(token);
      expect([r.status, r.body.code]).toEqual([status, code]);
    }
    const none = await fetch(`${ctx.b.url}/auth/v1/user`, { headers: { apikey: ctx.b.anonKey } });
    expect(none.status).toBe(401);
  });
});

describe("refresh tokens", () => {
  it("rotate; a reused one is answered with its successor at once, and ends the session later", async () => {
    await createUser(ctx.b.services, { email: "rotor@example.com", password: "session-pass" });
    const first = await passwordSession("rotor@example.com");

    const second = await refresh(first.refresh_token);
    expect(second.status).toBe(200);
    expect(second.body.refresh_token).not.toBe(first.refresh_token);
    // A client that lost the answer asks again with the same token.
    const retry = await refresh(first.refresh_token);
    expect([retry.status, retry.body.refresh_token]).toEqual([200, second.body.refresh_token]);

    const third = await refresh(second.body.refresh_token);
    expect(third.status).toBe(200);
    ctx.b.services.clock.advance(11_000);
    const stolen = await refresh(first.refresh_token);
    expect([stolen.status, stolen.body]).toEqual([400, { code: "refresh_token_already_used", message: "Invalid Refresh Token: Already Used" }]);

    // The whole session ended with it.
    expect((await refresh(third.body.refresh_token)).body.code).toBe("refresh_token_not_found");
    expect((await getUser(third.body.access_token)).body.code).toBe("session_not_found");
    expect((await refresh("never-issued")).body).toEqual({ code: "refresh_token_not_found", message: "Invalid Refresh Token: Refresh Token Not Found" });
  });
});

describe("sign-out", () => {
  it("ends this session (local), the others (others) or all (global)", async () => {
    await createUser(ctx.b.services, { email: "leaver@example.com", password: "session-pass" });
    const alive = async (s: { refresh_token: string }) => (await refresh(s.refresh_token)).status === 200;

    const c = client(ctx.b);
    const seen: string[] = [];
    c.auth.onAuthStateChange((e) => void seen.push(e));
    await c.auth.signInWithPassword({ email: "leaver@example.com", password: "session-pass" });
    const before = (await c.auth.getSession()).data.session!;
    const other = await passwordSession("leaver@example.com");
    expect((await c.auth.signOut({ scope: "local" })).error).toBeNull();
    expect(seen).toContain("SIGNED_OUT");
    expect((await getUser(before.access_token)).body.code).toBe("session_not_found");
    expect([await alive(before), await alive(other)]).toEqual([false, true]);

    const a = await passwordSession("leaver@example.com");
    const b = await passwordSession("leaver@example.com");
    const out = await fetch(`${ctx.b.url}/auth/v1/logout?scope=others`, {
      method: "POST",
      headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${a.access_token}` },
    });
    expect(out.status).toBe(204);
    expect([await alive(a), await alive(b)]).toEqual([true, false]);

    const x = await passwordSession("leaver@example.com");
    const y = await passwordSession("leaver@example.com");
    await fetch(`${ctx.b.url}/auth/v1/logout`, { method: "POST", headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${x.access_token}` } });
    expect([await alive(x), await alive(y)]).toEqual([false, false]);
  });

  it("with a new password signs the other devices out", async () => {
    await createUser(ctx.b.services, { email: "mover@example.com", password: "session-pass" });
    const elsewhere = await passwordSession("mover@example.com");
    const c = client(ctx.b);
    await c.auth.signInWithPassword({ email: "mover@example.com", password: "session-pass" });
    expect((await c.auth.updateUser({ password: "moved-pass" })).error).toBeNull();
    expect((await refresh(elsewhere.refresh_token)).status).toBe(400);
    expect((await c.auth.getUser()).error).toBeNull();
  });
});

describe("error bodies", () => {
  it("follow the API version the client asks for", async () => {
    const creds = { email: "ghost@example.com", password: "whatever-1" };
    const current = await post("/token?grant_type=password", creds);
    expect([current.status, current.body]).toEqual([400, { code: "invalid_credentials", message: "Invalid login credentials" }]);
    // A page on another origin must be able to read the version to read the code.
    expect(current.headers.get("x-supabase-api-version")).toBe("2024-01-01");
    expect(current.headers.get("access-control-expose-headers")?.toLowerCase()).toContain("x-supabase-api-version");
    const legacy = await post("/token?grant_type=password", creds, { "X-Supabase-Api-Version": "" });
    expect([legacy.status, legacy.body]).toEqual([400, { code: 400, error_code: "invalid_credentials", msg: "Invalid login credentials" }]);
    const weak = await post("/signup", { email: "weak@example.com", password: "123" });
    expect([weak.status, weak.body]).toEqual([
      422,
      { code: "weak_password", message: "Password should be at least 6 characters.", weak_password: { reasons: ["length"] } },
    ]);
  });
});

describe("test-only routes", () => {
  it("make an account and a session for it", async () => {
    const made = await fetch(`${ctx.b.url}/__test/users`, {
      method: "POST",
      body: JSON.stringify({ email: "fixture@example.com", password: "fixture-pass" }),
    });
    const user = (await made.json()) as { id: string; email: string };
    expect(user.email).toBe("fixture@example.com");
    const s = await fetch(`${ctx.b.url}/__test/session`, { method: "POST", body: JSON.stringify({ userId: user.id, aal: "aal2" }) });
    const session = (await s.json()) as { access_token: string };
    expect(payload(session.access_token)).toMatchObject({ sub: user.id, aal: "aal2" });
    expect((await getUser(session.access_token)).body.id).toBe(user.id);
    const signIn = await client(ctx.b).auth.signInWithPassword({ email: "fixture@example.com", password: "fixture-pass" });
    expect(signIn.error).toBeNull();
  });
});
