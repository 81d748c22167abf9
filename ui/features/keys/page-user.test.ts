// @vitest-environment jsdom
// Whom the key page is for, from the real backend client (the locked
// supabase-js) answering GET /auth/v1/user as the network did.
import { createClient } from "@supabase/supabase-js";
import { describe, expect, it, vi } from "vitest";

vi.mock("@/lib/native", () => ({ invokeCommand: vi.fn() }));

import { pageUser } from "./setup";

const USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

describe("the key page's user", () => {
  const TOKEN = "e30.e30.sig";
  let clients = 0;
  const client = (fetch: () => Promise<Response>) =>
    createClient("http://backend.test", "anon", { auth: { storageKey: `page-user-${clients++}`, persistSession: false, autoRefreshToken: false }, global: { fetch } });
  const asked = (answer: () => Promise<Response>) => client(answer).auth.getUser(TOKEN);
  const user = { id: USER, aud: "authenticated", email: "a@example.com", app_metadata: {}, user_metadata: {}, created_at: "2026-01-01T00:00:00Z" };

  it.each([
    ["the signed-in user", () => json(200, user), { id: USER }],
    ["a 500 with a plain-text body", () => new Response("Internal Server Error", { status: 500 }), "failed"],
    ["a 503", () => new Response("Service Unavailable", { status: 503 }), "failed"],
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch")), "failed"],
    ["a session the backend no longer takes", () => json(401, { code: "bad_jwt", msg: "invalid JWT" }), "none"],
    ["a deleted user", () => json(403, { code: "user_not_found", msg: "User from sub claim in JWT does not exist" }), "none"],
  ] as const)("%s", async (_what, answer, expected) => {
    expect(pageUser(await asked(async () => answer()))).toEqual(expected);
  });

  it("is nobody without a session, and asks nothing", async () => {
    const fetcher = vi.fn(async () => json(200, user));
    expect(pageUser(await client(fetcher).auth.getUser())).toBe("none");
    expect(fetcher).not.toHaveBeenCalled();
  });
});
