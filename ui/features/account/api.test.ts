import { afterEach, describe, expect, it, vi } from "vitest";
import { authFailureText, confirmEnrolment, passwordIsCurrent, uploadAvatar, usernameAvailable } from "./api";

afterEach(() => vi.unstubAllGlobals());

const answer = (status: number, body: string) => vi.fn(async () => new Response(body, { status }));

describe("the photo upload's outcome", () => {
  it.each([
    ["a stored photo", answer(200, '{"avatar_path":"u/a.jpg"}'), { ok: true, path: "u/a.jpg" }],
    ["a refusal with its sentence", answer(413, '{"error":"Image is too large (max 5 MB)."}'), { ok: false, error: "Image is too large (max 5 MB)." }],
    ["a refusal without one", answer(400, "{}"), { ok: false, error: "Upload failed" }],
    ["an answer that is not JSON", answer(502, "<html>Bad gateway</html>"), { ok: false, error: "Upload failed (502)" }],
    ["no answer at all", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))), { ok: false, error: "Upload failed. Please try again." }],
  ])("%s", async (_what, fetcher, outcome) => {
    vi.stubGlobal("fetch", fetcher);
    expect(await uploadAvatar(new Blob([new Uint8Array([0xff, 0xd8])], { type: "image/jpeg" }))).toEqual(outcome);
    const [path, init] = fetcher.mock.calls[0] as unknown as [string, RequestInit];
    expect(path).toBe("/api/profile/avatar");
    const form = init.body as FormData;
    expect((form.get("avatar") as File).name).toBe("avatar.jpg");
  });
});

describe("the username check", () => {
  it("is free only when the site says so, and unknown without an answer", async () => {
    vi.stubGlobal("fetch", answer(200, '{"available":true}'));
    expect(await usernameAvailable("a b")).toBe(true);
    vi.stubGlobal("fetch", answer(200, '{"available":false,"reason":"taken"}'));
    expect(await usernameAvailable("bob")).toBe(false);
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    expect(await usernameAvailable("bob")).toBeNull();
  });
});

describe("the current password's check", () => {
  // Only the backend's refusal of the credentials means a wrong password.
  it.each([
    ["a session", answer(200, '{"access_token":"t"}'), "current"],
    ["a refusal of the credentials", answer(400, '{"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"}'), "wrong"],
    ["a failing server", answer(500, "Internal Server Error"), "failed"],
    ["too many tries", answer(429, '{"error_code":"over_request_rate_limit"}'), "limited"],
    ["a refusal of another kind", answer(422, '{"error_code":"validation_failed"}'), "failed"],
    ["no answer at all", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))), "unsent"],
  ])("reads %s as %s", async (_what, fetcher, outcome) => {
    vi.stubGlobal("fetch", fetcher);
    expect(await passwordIsCurrent("a@example.com", "pw")).toBe(outcome);
  });
});

describe("the text of a failed request of the auth client", () => {
  it.each([
    ["its refusal of a weak password", { name: "AuthWeakPasswordError", status: 422, message: "Password should be at least 8 characters." }, "Password should be at least 8 characters."],
    ["a refusal that says nothing", { name: "AuthApiError", status: 400, message: "{}" }, "Couldn't update your password. Please try again."],
    ["a failing server", { name: "AuthRetryableFetchError", status: 500, message: "{}" }, "Couldn't update your password. Please try again."],
    ["no answer at all", { name: "AuthRetryableFetchError", status: 0, message: "Failed to fetch" }, "Couldn't update your password. Check your connection and try again."],
  ])("for %s", (_what, error, text) => {
    expect(authFailureText(error, "update your password")).toBe(text);
  });
});

describe("confirming an authenticator", () => {
  const client = (verify: unknown, listed: { id: string; status: string }[] = []) =>
    ({
      auth: {
        mfa: {
          challenge: async () => ({ data: { id: "c1" }, error: null }),
          verify: async () => verify,
          listFactors: async () => ({ data: { totp: listed, all: listed }, error: null }),
        },
      },
    }) as unknown as Parameters<typeof confirmEnrolment>[0];
  const fault = (name: string, status: number, code?: string) => ({ data: null, error: Object.assign(new Error("{}"), { name, status, code }) });

  it.each([
    ["a verified code", { data: {}, error: null }, [], null],
    ["a wrong code", fault("AuthApiError", 422, "mfa_verification_failed"), [], "Incorrect code. Check your app and try again."],
    ["a failing server", fault("AuthRetryableFetchError", 500), [], "Couldn't confirm the code. Please try again."],
    ["no answer, the factor still unverified", fault("AuthRetryableFetchError", 0), [{ id: "f1", status: "unverified" }], "Couldn't confirm the code. Check your connection and try again."],
    ["no answer after the backend verified it", fault("AuthRetryableFetchError", 0), [{ id: "f1", status: "verified" }], null],
  ])("tells %s apart", async (_what, verify, listed, text) => {
    expect(await confirmEnrolment(client(verify, listed), "f1", "123456")).toBe(text);
  });
});
