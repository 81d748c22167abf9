// Accounts through supabase-js as the page uses it: sign-up confirmed by an
// e-mailed code, password sign-in and its refusals, password recovery by an
// 8-digit code, resending, magic-link token hashes, user data.
import { describe, expect, it } from "vitest";
import type { AuthChangeEvent, SupabaseClient } from "@supabase/supabase-js";
import { client, useBackend } from "./harness.js";
import { createUser, issueMagicLinkTokenHash } from "../src/auth/admin.js";

const ctx = useBackend();
const PAGE_CALLBACK = "http://127.0.0.1:9/auth/callback";

function events(c: SupabaseClient): AuthChangeEvent[] {
  const seen: AuthChangeEvent[] = [];
  c.auth.onAuthStateChange((e) => void seen.push(e));
  return seen;
}

function mails(to: string) {
  return ctx.b.services.outbox.list(to);
}

// A code of the same length that is not `code`.
function otherCode(code: string): string {
  return code.replace(/^./, (d) => String((Number(d) + 1) % 10));
}

describe("sign-up", () => {
  it("mails a 6-digit code; the code confirms the address once and signs in", async () => {
    const c = client(ctx.b);
    const seen = events(c);
    const email = "new.user@example.com";
    const up = await c.auth.signUp({ email, password: "first-password", options: { emailRedirectTo: PAGE_CALLBACK } });
    expect(up.error).toBeNull();
    expect(up.data.session).toBeNull();
    expect(up.data.user).toMatchObject({ email, role: "authenticated" });
    expect(up.data.user?.email_confirmed_at).toBeUndefined();

    const [mail, ...more] = mails(email);
    expect(more).toEqual([]);
    expect(mail.data.code).toMatch(/^[0-9]{6}$/);

    const early = await c.auth.signInWithPassword({ email, password: "first-password" });
    expect(early.error).toMatchObject({ status: 400, code: "email_not_confirmed", message: "Email not confirmed" });

    const wrong = await c.auth.verifyOtp({ email, token: otherCode(mail.data.code), type: "email" });
    expect(wrong.error).toMatchObject({ status: 403, code: "otp_expired" });

    const ok = await c.auth.verifyOtp({ email, token: mail.data.code, type: "email" });
    expect(ok.error).toBeNull();
    expect(ok.data.session?.user.id).toBe(up.data.user?.id);
    expect(ok.data.session?.user.email_confirmed_at).toEqual(expect.any(String));
    expect(seen).toContain("SIGNED_IN");
    expect((await c.auth.getUser()).data.user?.id).toBe(up.data.user?.id);

    const again = await client(ctx.b).auth.verifyOtp({ email, token: mail.data.code, type: "signup" });
    expect(again.error).toMatchObject({ status: 403, code: "otp_expired" });
    const signIn = await client(ctx.b).auth.signInWithPassword({ email, password: "first-password" });
    expect(signIn.error).toBeNull();
    expect(signIn.data.session?.access_token).toEqual(expect.any(String));
  });

  it("refuses a taken address, and passwords shorter than six characters", async () => {
    await createUser(ctx.b.services, { email: "taken@example.com", password: "secret-1" });
    const taken = await client(ctx.b).auth.signUp({ email: "Taken@Example.com", password: "another-1" });
    expect(taken.error).toMatchObject({ status: 422, code: "user_already_exists", message: "User already registered" });

    const weak = await client(ctx.b).auth.signUp({ email: "weak@example.com", password: "five5" });
    expect(weak.error).toMatchObject({ name: "AuthWeakPasswordError", status: 422, code: "weak_password", reasons: ["length"] });
    expect(weak.error?.message).toMatch(/password/i);
    expect(mails("weak@example.com")).toEqual([]);
  });

  it("resends a new code that replaces the old one; codes expire after an hour", async () => {
    const c = client(ctx.b);
    const email = "slow.reader@example.com";
    await c.auth.signUp({ email, password: "patient-1" });
    expect((await c.auth.resend({ type: "signup", email })).error).toBeNull();
    const [first, second] = mails(email);
    expect(second.data.code).toMatch(/^[0-9]{6}$/);
    if (first.data.code !== second.data.code) {
      expect((await c.auth.verifyOtp({ email, token: first.data.code, type: "signup" })).error?.code).toBe("otp_expired");
    }

    ctx.b.services.clock.advance(3601_000);
    expect((await c.auth.verifyOtp({ email, token: second.data.code, type: "signup" })).error?.code).toBe("otp_expired");
    await c.auth.resend({ type: "signup", email });
    const third = mails(email)[2];
    const ok = await c.auth.verifyOtp({ email, token: third.data.code, type: "signup" });
    expect(ok.error).toBeNull();
    expect(ok.data.session).not.toBeNull();
  });
});

describe("password sign-in", () => {
  it("answers a session for the right password and 'Invalid login credentials' otherwise", async () => {
    const { id } = await createUser(ctx.b.services, { email: "pat@example.com", password: "right-password" });
    const cases = [
      { email: "pat@example.com", password: "wrong-password" },
      { email: "nobody@example.com", password: "right-password" },
      { email: "pat@example.com", password: "" },
    ];
    for (const creds of cases) {
      const r = await client(ctx.b).auth.signInWithPassword(creds);
      expect(r.error, JSON.stringify(creds)).toMatchObject({ status: 400, code: "invalid_credentials", message: "Invalid login credentials" });
    }
    const c = client(ctx.b);
    const seen = events(c);
    const ok = await c.auth.signInWithPassword({ email: "PAT@example.com", password: "right-password" });
    expect(ok.error).toBeNull();
    expect(ok.data.session).toMatchObject({ token_type: "bearer", expires_in: 3600, user: { id, email: "pat@example.com" } });
    expect(seen).toContain("SIGNED_IN");
  });
});

describe("password recovery", () => {
  it("mails an 8-digit code that fires PASSWORD_RECOVERY; the new password then signs in", async () => {
    await createUser(ctx.b.services, { email: "forgetful@example.com", password: "old-password" });
    const c = client(ctx.b);
    const seen = events(c);
    expect((await c.auth.resetPasswordForEmail("forgetful@example.com")).error).toBeNull();
    expect((await c.auth.resetPasswordForEmail("stranger@example.com")).error).toBeNull();
    expect(mails("stranger@example.com")).toEqual([]);
    const code = mails("forgetful@example.com")[0].data.code;
    expect(code).toMatch(/^[0-9]{8}$/);

    const r = await c.auth.verifyOtp({ email: "forgetful@example.com", token: code, type: "recovery" });
    expect(r.error).toBeNull();
    expect(seen).toContain("PASSWORD_RECOVERY");
    expect(seen).not.toContain("SIGNED_IN");

    const weak = await c.auth.updateUser({ password: "tiny" });
    expect(weak.error).toMatchObject({ status: 422, code: "weak_password" });
    const upd = await c.auth.updateUser({ password: "new-password" });
    expect(upd.error).toBeNull();
    expect(seen).toContain("USER_UPDATED");
    const same = await c.auth.updateUser({ password: "new-password" });
    expect(same.error).toMatchObject({ status: 422, code: "same_password" });

    const old = await client(ctx.b).auth.signInWithPassword({ email: "forgetful@example.com", password: "old-password" });
    expect(old.error?.code).toBe("invalid_credentials");
    const fresh = await client(ctx.b).auth.signInWithPassword({ email: "forgetful@example.com", password: "new-password" });
    expect(fresh.error).toBeNull();
  });
});

describe("magic-link token hashes", () => {
  it("sign in once, within the hour, for the type they were made for", async () => {
    const { id } = await createUser(ctx.b.services, { email: "device@example.com", password: "device-pass" });
    const hash = await issueMagicLinkTokenHash(ctx.b.services, id);
    const c = client(ctx.b);
    const seen = events(c);
    expect((await c.auth.verifyOtp({ token_hash: hash, type: "signup" })).error?.code).toBe("otp_expired");
    const ok = await c.auth.verifyOtp({ token_hash: hash, type: "magiclink" });
    expect(ok.error).toBeNull();
    expect(ok.data.session?.user.id).toBe(id);
    expect(seen).toContain("SIGNED_IN");
    expect((await client(ctx.b).auth.verifyOtp({ token_hash: hash, type: "magiclink" })).error).toMatchObject({
      status: 403,
      code: "otp_expired",
    });

    const late = await issueMagicLinkTokenHash(ctx.b.services, id);
    ctx.b.services.clock.advance(3601_000);
    expect((await client(ctx.b).auth.verifyOtp({ token_hash: late, type: "magiclink" })).error?.code).toBe("otp_expired");
  });

  it("of a sign-up mail confirm the address as type email", async () => {
    await client(ctx.b).auth.signUp({ email: "linker@example.com", password: "link-pass" });
    const hash = mails("linker@example.com")[0].data.token_hash;
    const ok = await client(ctx.b).auth.verifyOtp({ token_hash: hash, type: "email" });
    expect(ok.error).toBeNull();
    expect(ok.data.user?.email_confirmed_at).toEqual(expect.any(String));
  });
});

describe("user data", () => {
  it("merges updates, dropping keys set to null", async () => {
    await createUser(ctx.b.services, { email: "meta@example.com", password: "meta-pass", userMetadata: { a: 1, b: 2 } });
    const c = client(ctx.b);
    await c.auth.signInWithPassword({ email: "meta@example.com", password: "meta-pass" });
    const r = await c.auth.updateUser({ data: { b: null, c: 3 } });
    expect(r.error).toBeNull();
    expect(r.data.user?.user_metadata).toEqual({ a: 1, c: 3 });
    expect((await c.auth.getUser()).data.user?.user_metadata).toEqual({ a: 1, c: 3 });
  });
});
