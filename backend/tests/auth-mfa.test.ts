// Second factors through supabase-js's mfa API: TOTP enrolment, challenge
// and verify with codes from an authenticator written here independently,
// the assurance levels that follow, unenrolment, and WebAuthn factors that
// are only listed.
import { createHmac } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { client, sql, useBackend } from "./harness.js";
import { createUser } from "../src/auth/admin.js";
import { totp as backendTotp } from "../src/auth/totp.js";

const ctx = useBackend();

// An authenticator app: RFC 4226 dynamic truncation over RFC 6238 steps.
function authenticatorCode(key: Buffer, unixSeconds: number, digits = 6): string {
  const counter = Buffer.alloc(8);
  counter.writeUInt32BE(Math.floor(Math.floor(unixSeconds / 30) / 2 ** 32), 0);
  counter.writeUInt32BE(Math.floor(unixSeconds / 30) % 2 ** 32, 4);
  const h = createHmac("sha1", key).update(counter).digest();
  const o = h[19] & 0xf;
  const bin = ((h[o] & 0x7f) << 24) | (h[o + 1] << 16) | (h[o + 2] << 8) | h[o + 3];
  return String(bin % 10 ** digits).padStart(digits, "0");
}

function fromBase32(s: string): Buffer {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  const bits = [...s.replace(/=+$/, "")].map((ch) => alphabet.indexOf(ch).toString(2).padStart(5, "0")).join("");
  const bytes = bits.match(/.{8}/g) ?? [];
  return Buffer.from(bytes.map((b) => parseInt(b, 2)));
}

describe("TOTP codes", () => {
  // RFC 6238 Appendix B, the SHA-1 rows (8 digits, seed "12345678901234567890").
  const seed = Buffer.from("12345678901234567890", "ascii");
  const vectors: [number, string][] = [
    [59, "94287082"],
    [1111111109, "07081804"],
    [1111111111, "14050471"],
    [1234567890, "89005924"],
    [2000000000, "69279037"],
    [20000000000, "65353130"],
  ];
  it("are RFC 6238's, here and in the backend", () => {
    for (const [t, code] of vectors) {
      expect([t, authenticatorCode(seed, t, 8), backendTotp(seed, t, 8)]).toEqual([t, code, code]);
    }
  });
});

async function signedIn(email: string, password = "mfa-password"): Promise<SupabaseClient> {
  const c = client(ctx.b);
  const r = await c.auth.signInWithPassword({ email, password });
  expect(r.error).toBeNull();
  return c;
}

const now = () => ctx.b.services.clock.nowSeconds();

// Moves the backend's clock to the middle of a 30-second step, so that a
// code computed here is still of the same step when the backend checks it.
function midStep(): void {
  const clock = ctx.b.services.clock;
  clock.advance((45_000 - (clock.now() % 30_000)) % 30_000);
}

describe("a TOTP factor", () => {
  it("enrols, is verified with an authenticator's code, and lifts the session to aal2", async () => {
    const email = "careful@example.com";
    await createUser(ctx.b.services, { email, password: "mfa-password" });
    const c = await signedIn(email);
    const seen: string[] = [];
    c.auth.onAuthStateChange((e) => void seen.push(e));

    const enrol = await c.auth.mfa.enroll({ factorType: "totp", issuer: "Sonvex", friendlyName: "Authenticator" });
    expect(enrol.error).toBeNull();
    const { id, totp } = enrol.data!;
    expect(totp.secret).toMatch(/^[A-Z2-7]{32}$/);
    expect(totp.uri.startsWith(`otpauth://totp/Sonvex:${email}?`)).toBe(true);
    const uri = new URL(totp.uri);
    expect(uri.searchParams.get("secret")).toBe(totp.secret);
    expect(uri.searchParams.get("issuer")).toBe("Sonvex");
    expect(totp.qr_code).toMatch(/^data:image\/svg\+xml;utf-8,<svg[\s\S]*<\/svg>\s*$/);

    expect((await c.auth.mfa.getAuthenticatorAssuranceLevel()).data).toMatchObject({ currentLevel: "aal1", nextLevel: "aal1" });
    const listed = (await c.auth.mfa.listFactors()).data!;
    expect(listed.all.map((f) => [f.id, f.factor_type, f.status, f.friendly_name])).toEqual([[id, "totp", "unverified", "Authenticator"]]);
    expect(listed.totp).toEqual([]);

    const key = fromBase32(totp.secret);
    midStep();
    const challenge = await c.auth.mfa.challenge({ factorId: id });
    expect(challenge.error).toBeNull();
    const wrong = authenticatorCode(key, now() + 300);
    const refused = await c.auth.mfa.verify({ factorId: id, challengeId: challenge.data!.id, code: wrong });
    expect(refused.error).toMatchObject({ status: 422, code: "mfa_verification_failed" });

    const ok = await c.auth.mfa.verify({ factorId: id, challengeId: challenge.data!.id, code: authenticatorCode(key, now()) });
    expect(ok.error).toBeNull();
    expect(seen).toContain("MFA_CHALLENGE_VERIFIED");
    const aal = (await c.auth.mfa.getAuthenticatorAssuranceLevel()).data!;
    expect(aal).toMatchObject({ currentLevel: "aal2", nextLevel: "aal2" });
    expect(aal.currentAuthenticationMethods.map((m) => (typeof m === "string" ? m : m.method)).sort()).toEqual(["password", "totp"]);
    expect((await c.auth.mfa.listFactors()).data!.totp.map((f) => [f.id, f.status])).toEqual([[id, "verified"]]);

    // The challenge is spent.
    const replay = await c.auth.mfa.verify({ factorId: id, challengeId: challenge.data!.id, code: authenticatorCode(key, now()) });
    expect(replay.error?.status).toBe(422);

    // A later password sign-in is aal1 and is asked for the second factor.
    const other = await signedIn(email);
    expect((await other.auth.mfa.getAuthenticatorAssuranceLevel()).data).toMatchObject({ currentLevel: "aal1", nextLevel: "aal2" });
    expect((await other.auth.updateUser({ password: "changed-password" })).error).toMatchObject({ status: 401, code: "insufficient_aal" });
  });

  it("accepts the codes of one step either side, within the challenge's five minutes", async () => {
    const email = "drifting@example.com";
    await createUser(ctx.b.services, { email, password: "mfa-password" });
    const c = await signedIn(email);
    const { id, totp } = (await c.auth.mfa.enroll({ factorType: "totp", issuer: "Sonvex", friendlyName: "Phone" })).data!;
    const key = fromBase32(totp.secret);
    const cases: { offset: number; wait?: number; ok: boolean }[] = [
      { offset: -60, ok: false },
      { offset: 60, ok: false },
      { offset: 0, wait: 301, ok: false },
      { offset: -30, ok: true },
      { offset: 30, ok: true },
    ];
    for (const k of cases) {
      const ch = await c.auth.mfa.challenge({ factorId: id });
      if (k.wait) ctx.b.services.clock.advance(k.wait * 1000);
      midStep();
      const r = await c.auth.mfa.verify({ factorId: id, challengeId: ch.data!.id, code: authenticatorCode(key, now() + k.offset) });
      expect(r.error === null, JSON.stringify({ ...k, error: r.error?.message })).toBe(k.ok);
    }
  });

  it("unenrols only from an aal2 session, and sessions fall back to aal1", async () => {
    const email = "reverting@example.com";
    await createUser(ctx.b.services, { email, password: "mfa-password" });
    const c = await signedIn(email);
    const { id, totp } = (await c.auth.mfa.enroll({ factorType: "totp", issuer: "Sonvex", friendlyName: "Authenticator" })).data!;
    midStep();
    const ch = await c.auth.mfa.challenge({ factorId: id });
    const lifted = await c.auth.mfa.verify({ factorId: id, challengeId: ch.data!.id, code: authenticatorCode(fromBase32(totp.secret), now()) });
    expect(lifted.error).toBeNull();

    const low = await signedIn(email);
    expect((await low.auth.mfa.unenroll({ factorId: id })).error).toMatchObject({ status: 422, code: "insufficient_aal" });
    const stranger = await (async () => {
      await createUser(ctx.b.services, { email: "stranger@example.com", password: "mfa-password" });
      return signedIn("stranger@example.com");
    })();
    expect((await stranger.auth.mfa.unenroll({ factorId: id })).error).toMatchObject({ status: 404, code: "mfa_factor_not_found" });

    const gone = await c.auth.mfa.unenroll({ factorId: id });
    expect(gone.error).toBeNull();
    expect((await c.auth.mfa.listFactors()).data!.all).toEqual([]);
    await c.auth.refreshSession();
    expect((await c.auth.mfa.getAuthenticatorAssuranceLevel()).data).toMatchObject({ currentLevel: "aal1", nextLevel: "aal1" });
  });
});

describe("a WebAuthn factor", () => {
  it("is listed but cannot be challenged", async () => {
    const email = "keyholder@example.com";
    const { id: userId } = await createUser(ctx.b.services, { email, password: "mfa-password" });
    const [{ id }] = await sql<{ id: string }>(
      ctx.b,
      `insert into auth.mfa_factors (user_id, friendly_name, factor_type, status) values ($1, 'Security key', 'webauthn', 'verified') returning id`,
      [userId],
    );
    const c = await signedIn(email);
    const user = (await c.auth.getUser()).data.user!;
    expect(user.factors?.map((f) => [f.id, f.factor_type, f.status])).toEqual([[id, "webauthn", "verified"]]);
    expect((await c.auth.mfa.getAuthenticatorAssuranceLevel()).data).toMatchObject({ currentLevel: "aal1", nextLevel: "aal2" });
    const ch = await c.auth.mfa.challenge({ factorId: id, webauthn: { rpId: "example.com", rpOrigins: ["https://example.com"] } });
    expect(ch.error).toMatchObject({ status: 422, message: "MFA verification is disabled for WebAuthn" });
  });
});
