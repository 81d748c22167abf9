import { afterEach, describe, expect, it, vi } from "vitest";
import { uploadAvatar, usernameAvailable } from "./api";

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
