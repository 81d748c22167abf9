import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
vi.mock("@/lib/native", () => ({ invokeCommand: (name: string, args?: unknown) => invoke(name, args) }));

import { beginLink, expiryLabel, pollLink, type DeviceLink } from "./device-link";
import { checkPositions, checkWordsMatch, commitSetup, restoreFromPhrase } from "./setup";

const json = (status: number, body: unknown) => new Response(body === undefined ? "<html>" : JSON.stringify(body), { status });
const USER = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
const OTHER = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const KEY = "0b6e7f8d-9c01-4c7d-9a21-5f3c2a108e4b";
const begun = { request_id: "d3b07384-d9a0-4c9b-8a0d-1f3b2c4e5a6f", public_key: "A".repeat(43) + "=", qr: "sonvex-link:1:…" };

beforeEach(() => invoke.mockReset());

describe("check positions", () => {
  it("follow the shuffle of the random values: swap n with value[n] mod (n + 1), first three, ascending", () => {
    // All zeros: each step swaps position n with 0, so 0 travels to 23 and
    // the front is 1, 2, 3.
    expect(checkPositions(new Uint32Array(24))).toEqual([1, 2, 3]);
    // value[n] = n keeps every position in place.
    expect(checkPositions(Uint32Array.from({ length: 24 }, (_, i) => i))).toEqual([0, 1, 2]);
    const drawn = checkPositions();
    expect(new Set(drawn).size).toBe(3);
    expect([...drawn].sort((a, b) => a - b)).toEqual(drawn);
  });

  it("the typed words match trimmed and in any case", () => {
    const words = Array.from({ length: 24 }, (_, i) => `w${i}`);
    expect(checkWordsMatch(words, [2, 5, 9], [" W2 ", "w5", "W9"])).toBe(true);
    expect(checkWordsMatch(words, [2, 5, 9], ["w2", "w6", "w9"])).toBe(false);
  });
});

function backend(opts: { row?: unknown; rowError?: string; upsertError?: string; sessionUser?: string | null; verify?: unknown } = {}) {
  const upsert = vi.fn(async () => ({ error: opts.upsertError ? { message: opts.upsertError } : null }));
  const client = {
    from: () => ({
      upsert,
      select: () => ({
        eq: () => ({ maybeSingle: async () => ({ data: opts.row ?? null, error: opts.rowError ? { message: opts.rowError } : null }) }),
      }),
    }),
    auth: {
      getSession: async () => ({ data: { session: opts.sessionUser ? { user: { id: opts.sessionUser } } : null } }),
      verifyOtp: vi.fn(async () => opts.verify ?? { data: { session: { user: { id: USER } } }, error: null }),
    },
  };
  return { client: client as never, upsert, verifyOtp: client.auth.verifyOtp };
}

describe("key setup", () => {
  const record = { key_id: KEY, key_version: 1, recovery_salt: "c2FsdA==", recovery_wrapped_account_key: "d3JhcA==", public_key: "cHVi" };

  it("saves locally, publishes the record as it came, then ends the setup", async () => {
    invoke.mockImplementation(async (name: string) => (name === "keys_commit_setup" ? record : null));
    const b = backend();
    await commitSetup(USER, b.client);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["keys_commit_setup", "keys_finish_setup"]);
    expect(b.upsert).toHaveBeenCalledWith({ ...record, user_id: USER }, { onConflict: "user_id" });
  });

  it("a refused row keeps the draft: the setup is not finished", async () => {
    invoke.mockImplementation(async (name: string) => (name === "keys_commit_setup" ? record : null));
    await expect(commitSetup(USER, backend({ upsertError: "permission denied" }).client)).rejects.toThrow("permission denied");
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["keys_commit_setup"]);
  });

  it("restores with the account's row, and says when there is none", async () => {
    const row = { key_id: KEY, recovery_salt: "c2FsdA==", recovery_wrapped_account_key: "d3JhcA==" };
    await restoreFromPhrase(USER, "abandon …", backend({ row }).client);
    expect(invoke).toHaveBeenCalledWith("keys_restore", {
      userId: USER,
      phrase: "abandon …",
      keyId: KEY,
      recoverySalt: "c2FsdA==",
      recoveryWrappedAccountKey: "d3JhcA==",
    });
    await expect(restoreFromPhrase(USER, "x", backend().client)).rejects.toThrow("No encryption keys found for this account.");
    await expect(restoreFromPhrase(USER, "x", backend({ rowError: "JWT expired" }).client)).rejects.toThrow("JWT expired");
  });
});

describe("device link", () => {
  const now = () => 1_000_000;

  it("asks the site with this computer's name, and expires after five minutes at most", async () => {
    invoke.mockResolvedValue(begun);
    const fetcher = vi.fn(async () => json(200, { expires_at: new Date(now() + 3_600_000).toISOString(), poll_token: "tok" }));
    const link = await beginLink(fetcher as never, now);
    expect(link).toEqual({ requestId: begun.request_id, qr: begun.qr, pollToken: "tok", expiresAt: now() + 300_000 });
    expect(JSON.parse((fetcher.mock.calls[0] as unknown as [string, RequestInit])[1].body as string)).toEqual({
      id: begun.request_id,
      public_key: begun.public_key,
      device_name: "Linux PC",
    });
    expect(expiryLabel(link, now())).toBe("Expires in 5:00");
    expect(expiryLabel(link, now() + 1)).toBe("Expires in 5:00");
    expect(expiryLabel(link, now() + 241_000)).toBe("Expires in 0:59");
    expect(expiryLabel(link, now() + 300_000)).toBe("This code expired.");
    expect(expiryLabel(null, now())).toBe("Creating code…");

    const sooner = vi.fn(async () => json(200, { expires_at: new Date(now() + 60_000).toISOString(), poll_token: "tok" }));
    expect((await beginLink(sooner as never, now)).expiresAt).toBe(now() + 60_000);
  });

  it.each([
    ["no answer", async () => Promise.reject(new TypeError("Failed to fetch")), "Check your connection."],
    ["refused with its error", async () => json(400, { error: "The device name must be 1 to 100 characters." }), "The device name must be 1 to 100 characters."],
    ["refused without one", async () => json(502, undefined), "Something went wrong."],
  ])("a request that fails: %s", async (_w, answer, text) => {
    invoke.mockResolvedValue(begun);
    await expect(beginLink(vi.fn(answer) as never, now)).rejects.toThrow(text);
  });

  const link: DeviceLink = { requestId: begun.request_id, qr: begun.qr, pollToken: "a+b/c", expiresAt: now() + 300_000 };

  it.each([
    ["no answer", async () => Promise.reject(new TypeError("Failed to fetch"))],
    ["a failure status", async () => json(500, { error: "x" })],
    ["no JSON", async () => json(200, undefined)],
    ["pending", async () => json(200, { status: "pending" })],
  ])("not yet: %s", async (_w, answer) => {
    const fetcher = vi.fn(answer);
    expect(await pollLink(link, backend().client, fetcher as never)).toBeNull();
    expect(fetcher).toHaveBeenCalledWith(`/api/device-link/${begun.request_id}?token=a%2Bb%2Fc`);
  });

  it("404 is an expired code", async () => {
    await expect(pollLink(link, backend().client, vi.fn(async () => json(404, { error: "This code expired." })) as never)).rejects.toThrow(
      "This code expired.",
    );
  });

  it("a key hand-over while signed in stores the key for the answer's user", async () => {
    const answer = { status: "approved", user_id: USER, key_id: KEY, wrapped_account_key: "Ym94" };
    const b = backend({ sessionUser: USER });
    expect(await pollLink(link, b.client, vi.fn(async () => json(200, answer)) as never)).toEqual({ signedIn: false, keyLinked: true });
    expect(invoke).toHaveBeenCalledWith("keys_link_finish", { userId: USER, requestId: link.requestId, keyId: KEY, wrappedAccountKey: "Ym94" });
    expect(b.verifyOtp).not.toHaveBeenCalled();
  });

  it("a hand-over for another account while signed in is refused before anything is stored", async () => {
    const answer = { status: "approved", user_id: OTHER, key_id: KEY, wrapped_account_key: "Ym94" };
    await expect(pollLink(link, backend({ sessionUser: USER }).client, vi.fn(async () => json(200, answer)) as never)).rejects.toThrow(
      "This code is for a different account.",
    );
    expect(invoke).not.toHaveBeenCalled();
  });

  it("a sign-in without a key signs in with the one-time token and cancels the pending link", async () => {
    const b = backend();
    const answer = { status: "approved", user_id: USER, token_hash: "th" };
    expect(await pollLink(link, b.client, vi.fn(async () => json(200, answer)) as never)).toEqual({ signedIn: true, keyLinked: false });
    expect(b.verifyOtp).toHaveBeenCalledWith({ token_hash: "th", type: "magiclink" });
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["keys_link_cancel"]);
  });

  it.each([
    ["refused", { data: { session: null }, error: { message: "Token has expired or is invalid" } }, "Couldn't sign in. Try again."],
    ["of another user", { data: { session: { user: { id: OTHER } } }, error: null }, "This code is for a different account."],
  ])("a one-time sign-in %s", async (_w, verify, text) => {
    const answer = { status: "approved", user_id: USER, token_hash: "th", key_id: KEY, wrapped_account_key: "Ym94" };
    await expect(pollLink(link, backend({ verify }).client, vi.fn(async () => json(200, answer)) as never)).rejects.toThrow(text);
  });
});
