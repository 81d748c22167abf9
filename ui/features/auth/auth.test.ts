import { describe, expect, it, vi } from "vitest";
import { backspaceFocus, isComplete, pastedCode, typeIntoBox } from "./code-boxes";
import { firstMode, verifiedFactors, cleanTotp } from "./mfa";
import { newPasswordProblem, signUpErrors, signUpFailureText } from "./passwords";
import { callbackErrorText, emailForIdentifier, hasVerifiedSecondFactor, signInErrorText } from "./sign-in";
import { checkAvailability, cleanUsername, saveUsername, statusBeforeCheck, usernameHint } from "./username";
import { authCallbackRoute, isAuthCallback } from "./oauth";

const json = (status: number, body: unknown) => new Response(body === undefined ? "not json" : JSON.stringify(body), { status });

describe("sign-in texts", () => {
  it.each([
    ["Invalid login credentials", "Incorrect email or password."],
    ["INVALID CREDENTIALS", "Incorrect email or password."],
    ["Email not confirmed", "Please verify your email before signing in. Check your inbox."],
    ["User not found", "No account found."],
    ["Database error", "Something went wrong. Please try again."],
  ])("%s", (message, text) => expect(signInErrorText(message)).toBe(text));

  it.each([
    ["verification_failed", null, "That verification link has expired. Sign in directly or request a new link."],
    ["oauth_failed", "A user with this email address has already been registered", "You already have an account with this email. Sign in with your password instead."],
    ["oauth_failed", "Identity is LINKED elsewhere", "You already have an account with this email. Sign in with your password instead."],
    ["oauth_failed", null, "Apple sign-in failed. Please try again."],
    ["oauth_failed", "The user cancelled the sign-in", "Apple sign-in failed. Please try again."],
    [null, null, null],
  ])("query error %s / %s", (error, description, text) => expect(callbackErrorText(error, description)).toBe(text));

  it("counts only verified TOTP or WebAuthn factors", () => {
    expect(hasVerifiedSecondFactor([{ factor_type: "totp", status: "unverified" }])).toBe(false);
    expect(hasVerifiedSecondFactor([{ factor_type: "phone", status: "verified" }])).toBe(false);
    expect(hasVerifiedSecondFactor([{ factor_type: "webauthn", status: "verified" }])).toBe(true);
    expect(hasVerifiedSecondFactor(undefined)).toBe(false);
  });
});

describe("the identifier", () => {
  it("an address (anything with @, even a leading one) is not looked up", async () => {
    const fetcher = vi.fn();
    expect(await emailForIdentifier("  alice@example.com ", fetcher)).toEqual({ email: "alice@example.com" });
    expect(await emailForIdentifier("@alice", fetcher)).toEqual({ email: "@alice" });
    expect(fetcher).not.toHaveBeenCalled();
  });

  it.each([
    ["found", async () => json(200, { email: "a@example.com" }), { email: "a@example.com" }],
    ["refused with its error", async () => json(404, { error: "Nobody here." }), { error: "Nobody here." }],
    ["refused without an error", async () => json(404, {}), { error: "No account found with that username." }],
    ["refused with no JSON", async () => json(500, undefined), { error: "No account found with that username." }],
    ["no answer at all", async () => Promise.reject(new TypeError("Failed to fetch")), { error: "Couldn't reach Sonvex. Check your connection and try again." }],
    ["an answer without an address", async () => json(200, {}), { error: "Couldn't reach Sonvex. Check your connection and try again." }],
  ])("a username lookup %s", async (_what, answer, want) => {
    const fetcher = vi.fn(answer);
    expect(await emailForIdentifier(" alice ", fetcher as unknown as typeof fetch)).toEqual(want);
    expect(fetcher).toHaveBeenCalledWith("/api/username/lookup", expect.objectContaining({ method: "POST", body: JSON.stringify({ username: "alice" }) }));
  });
});

describe("code boxes", () => {
  it("a box keeps the last digit typed and moves on, except from the last", () => {
    const empty = ["", "", ""];
    expect(typeIntoBox(empty, 0, "7")).toEqual({ slots: ["7", "", ""], focus: 1 });
    expect(typeIntoBox(["1", "", ""], 0, "19")).toEqual({ slots: ["9", "", ""], focus: 1 });
    expect(typeIntoBox(empty, 1, "x")).toEqual({ slots: ["", "", ""], focus: null });
    expect(typeIntoBox(empty, 2, "4")).toEqual({ slots: ["", "", "4"], focus: null });
    expect(backspaceFocus(["1", "", ""], 1)).toBe(0);
    expect(backspaceFocus(["1", "2", ""], 1)).toBeNull();
    expect(backspaceFocus(["", "", ""], 0)).toBeNull();
  });

  it.each([
    ["12-34 56 78", 8, ["1", "2", "3", "4", "5", "6", "7", "8"]],
    ["code: 123456789", 8, ["1", "2", "3", "4", "5", "6", "7", "8"]],
    ["1234567", 8, null],
    ["654321", 6, ["6", "5", "4", "3", "2", "1"]],
  ])("pasting %s into %i boxes", (text, n, want) => expect(pastedCode(text, n)).toEqual(want));

  it("is complete only with a digit in every box", () => {
    expect(isComplete(["1", "2"])).toBe(true);
    expect(isComplete(["1", ""])).toBe(false);
  });
});

describe("passwords", () => {
  it.each([
    [{ email: "a@b.co", password: "abcdefgh", confirmPassword: "" }, { password: "Password must include an uppercase letter." }],
    [{ email: "a@b.co", password: "abcdefgH", confirmPassword: "" }, { password: "Password must include a number." }],
    [{ email: "a@b.co", password: "abcdefG1", confirmPassword: "x" }, { confirmPassword: "Passwords do not match." }],
    [{ email: "a@b.co", password: "abc", confirmPassword: "x" }, { password: "Password must be at least 8 characters." }],
    [{ email: "a@b.co", password: "ABCDEFG1", confirmPassword: "" }, { password: "Password must include a lowercase letter." }],
    [{ email: "a b@c.de", password: "abcdefG1", confirmPassword: "abcdefG1" }, { email: "Please enter a valid email address." }],
    [{ email: "a@bcde", password: "x", confirmPassword: "" }, { email: "Please enter a valid email address.", password: "Password must be at least 8 characters." }],
    [{ email: " a@b.co", password: "abcdefG1", confirmPassword: "abcdefG1" }, { email: "Please enter a valid email address." }],
    [{ email: "a@b.co", password: "abcdefG1", confirmPassword: "abcdefG1" }, {}],
  ])("sign-up %j", (fields, want) => expect(signUpErrors(fields)).toEqual(want));

  it.each([
    ["User already registered", "An account with this email already exists. Try signing in instead."],
    ["A user with this email address has already been registered", "An account with this email already exists. Try signing in instead."],
    ["password should be at least 6 characters.", "Password should be at least 6 characters."],
    ["Signups not allowed", "Something went wrong. Please try again."],
  ])("sign-up refused: %s", (message, text) => expect(signUpFailureText(message)).toBe(text));

  it.each([
    ["Abcdefg", "Abcdefg", "Password must be at least 8 characters."],
    ["Abcdefgh", "Abcdefgh", "Use upper- and lower-case letters and a number."],
    ["abcdefg1", "abcdefg1", "Use upper- and lower-case letters and a number."],
    ["Abcdefg1", "Abcdefg2", "Passwords don\u2019t match."],
    ["Abcdefg1", "Abcdefg1", null],
  ])("new password %s / %s", (p, c, want) => expect(newPasswordProblem(p, c)).toBe(want));
});

describe("usernames", () => {
  it("the field keeps letters, digits and underscores, at most 20", () => {
    expect(cleanUsername("al-ice bob!_1")).toBe("alicebob_1");
    expect(cleanUsername("a".repeat(21))).toBe("a".repeat(20));
    expect(cleanUsername("Al ice!_9-9")).toBe("Alice_99");
  });

  it.each([
    ["", "idle"],
    ["ab", "invalid"],
    ["abc", "checking"],
  ])("%j is %s before the check", (name, want) => expect(statusBeforeCheck(name)).toBe(want));

  it("hints", () => {
    expect(usernameHint("invalid", "ab")).toEqual({ text: "Letters, numbers, underscores \u2014 4 to 20 characters", tone: "bad" });
    expect(usernameHint("taken", "abc")).toEqual({ text: "That username is taken", tone: "bad" });
    expect(usernameHint("available", "abc")).toEqual({ text: "@abc is available", tone: "good" });
    expect(usernameHint("checking", "abc")).toBeNull();
    expect(usernameHint("idle", "")).toBeNull();
  });

  it.each([
    ["available", async () => json(200, { available: true }), "available"],
    ["taken", async () => json(200, { available: false, reason: "That username is taken." }), "taken"],
    ["no JSON", async () => json(500, undefined), "available"],
    ["no answer", async () => Promise.reject(new TypeError("Failed to fetch")), "available"],
  ])("the check, %s", async (_w, answer, want) => {
    const fetcher = vi.fn(answer);
    expect(await checkAvailability("al ice", fetcher as unknown as typeof fetch)).toBe(want);
    expect(fetcher).toHaveBeenCalledWith("/api/username?u=al%20ice");
  });

  it.each([
    ["saved", async () => json(200, { profile: {} }), null],
    ["refused with its error", async () => json(409, { error: "That username is taken." }), "That username is taken."],
    ["refused without one", async () => json(500, undefined), "Something went wrong. Please try again."],
    ["no answer", async () => Promise.reject(new TypeError("Failed to fetch")), "Network error. Please try again."],
  ])("the save, %s", async (_w, answer, want) => {
    expect(await saveUsername("alice", vi.fn(answer) as unknown as typeof fetch)).toBe(want);
  });
});

describe("second factor", () => {
  const factors = [
    { id: "t0", factor_type: "totp", status: "unverified" },
    { id: "t1", factor_type: "totp", status: "verified" },
    { id: "w1", factor_type: "webauthn", status: "verified" },
  ];
  it("takes the first verified factor of each kind", () => {
    expect(verifiedFactors(factors)).toEqual({ totp: "t1", webauthn: "w1" });
  });

  it.each([
    [{ totp: "t", webauthn: "w" }, true, "webauthn"],
    [{ totp: "t", webauthn: "w" }, false, "totp"],
    [{ totp: "t", webauthn: null }, true, "totp"],
    [{ totp: null, webauthn: "w" }, false, "unavailable"],
    [{ totp: null, webauthn: null }, true, null],
  ] as const)("%j with security keys usable %s: %s", (f, usable, want) => expect(firstMode(f, usable)).toBe(want));

  it("the code keeps its first six digits", () => {
    expect(cleanTotp("12a34")).toBe("1234");
    expect(cleanTotp("123456789")).toBe("123456");
    expect(cleanTotp("12 3-45a678")).toBe("123456");
  });
});

describe("the sign-in return", () => {
  const client = (error: Error | null) => ({ auth: { exchangeCodeForSession: vi.fn(async () => ({ error })) } }) as never;

  it("is told by scheme, host and path", () => {
    expect(isAuthCallback(new URL("sonvex://auth/callback?code=x"))).toBe(true);
    expect(isAuthCallback(new URL("sonvex://share/callback"))).toBe(false);
    expect(isAuthCallback(new URL("https://auth/callback"))).toBe(false);
  });

  it.each([
    ["sonvex://auth/callback?code=abc", null, "/home"],
    ["sonvex://auth/callback?code=abc", new Error("invalid flow state"), "/sign-in?error=oauth_failed"],
    [
      "sonvex://auth/callback?error=access_denied&error_description=User%20cancelled",
      null,
      "/sign-in?error=oauth_failed&error_description=User%20cancelled",
    ],
    ["sonvex://auth/callback?error=access_denied", null, "/sign-in?error=oauth_failed&error_description=access_denied"],
    ["sonvex://auth/callback", null, "/sign-in?error=oauth_failed&error_description="],
  ])("%s", async (url, error, want) => {
    const c = client(error);
    expect(await authCallbackRoute(new URL(url), c)).toBe(want);
  });
});
