// @vitest-environment jsdom
// Signing out on this device through the real backend client (the locked
// supabase-js), whose logout request answers what each case says: the
// stored session is gone and "SIGNED_OUT" is announced whatever the answer,
// and only an answer that ended the session at the server counts as told.
import { createClient } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { endSession } from "./sign-out";

const URL_ = "http://127.0.0.1:9";
const KEY = "session-under-test";

// A stored session whose access token is valid for an hour, or expired (the
// client then refreshes it before it asks the server to log out).
function storeSession(expired = false): void {
  const now = Math.floor(Date.now() / 1000);
  const expiresAt = expired ? now - 60 : now + 3600;
  localStorage.setItem(
    KEY,
    JSON.stringify({
      access_token: "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2ln",
      refresh_token: "r1",
      token_type: "bearer",
      expires_in: expiresAt - now,
      expires_at: expiresAt,
      user: { id: "u1", aud: "authenticated", role: "authenticated", app_metadata: {}, user_metadata: {}, created_at: "2024-01-01T00:00:00Z" },
    }),
  );
}

type Answer = (url: string) => Promise<Response>;
const json = (status: number, body: unknown) => async () => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const refused = async () => {
  throw new TypeError("Failed to fetch");
};

function clientAnswering(logout: Answer, refresh: Answer = refused) {
  const requests: string[] = [];
  const client = createClient(URL_, "anon", {
    auth: { storageKey: KEY, persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
    global: {
      fetch: async (input: RequestInfo | URL) => {
        const url = String(input instanceof Request ? input.url : input);
        requests.push(new URL(url).pathname + new URL(url).search);
        if (url.includes("/auth/v1/logout")) return logout(url);
        if (url.includes("grant_type=refresh_token")) return refresh(url);
        throw new Error(`unexpected request ${url}`);
      },
    },
  });
  return { client, requests };
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe("signing out on this device", () => {
  it.each([
    ["the server ends the session (204)", async () => new Response(null, { status: 204 }), true],
    ["the server has no such session any more (401)", json(401, { code: 401, error_code: "session_not_found", msg: "Session not found" }), true],
    ["the account is gone (404)", json(404, { code: 404, error_code: "user_not_found", msg: "User not found" }), true],
    ["the server fails (500)", json(500, { code: 500, msg: "Internal server error" }), false],
    ["the server is unavailable (503)", async () => new Response("unavailable", { status: 503 }), false],
    ["there is no connection", refused, false],
  ])("%s: signed out here either way", async (_what, logout, told) => {
    storeSession();
    const { client, requests } = clientAnswering(logout);
    const seen: string[] = [];
    client.auth.onAuthStateChange((event) => void (event === "SIGNED_OUT" && seen.push(event)));
    const outcome = await endSession(client.auth, () => seen.push("before drop"));

    expect(outcome).toEqual({ serverTold: told });
    expect(requests).toEqual(["/auth/v1/logout?scope=local"]);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect((await client.auth.getSession()).data.session).toBeNull();
    // The page is told before the sign-out event moves it on, and the event
    // comes once.
    expect(seen).toEqual(told ? ["SIGNED_OUT"] : ["before drop", "SIGNED_OUT"]);
  });

  it("an expired token whose refresh keeps failing offline is dropped too, once the client gives up", async () => {
    // The client retries a failed refresh with backoff for up to 30 s; the
    // fake clock runs through that window.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    try {
      storeSession(true);
      const { client, requests } = clientAnswering(refused, refused);
      let outcome: unknown = null;
      const done = endSession(client.auth).then((o) => (outcome = o));
      while (outcome === null) await vi.advanceTimersByTimeAsync(1_000);
      await done;
      expect(outcome).toEqual({ serverTold: false });
      expect(requests.length).toBeGreaterThan(0);
      expect(requests.every((r) => r === "/auth/v1/token?grant_type=refresh_token")).toBe(true);
      expect(localStorage.getItem(KEY)).toBeNull();
      expect((await client.auth.getSession()).data.session).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
