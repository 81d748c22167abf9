import { describe, expect, it } from "vitest";
import type { Factor, SupabaseClient } from "@supabase/supabase-js";
import {
  avatarInitial,
  avatarTooLarge,
  DAY_MS,
  daysUntilUsernameChange,
  deletionConfirmed,
  featuredOptionLabel,
  groupSecret,
  passwordProblem,
  privacySaved,
  twoFactorView,
  usernameMessage,
  usernameStatusBeforeCheck,
} from "./rules";
import { DISABLE_FAILED, FACTORS_UNKNOWN, unenrollAll, verifiedTotpFactors } from "./api";

const NOW = Date.parse("2026-05-01T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("the username's 30-day rule", () => {
  it.each([
    ["never changed", null, 0],
    ["changed just now", ago(0), 30],
    ["changed 29 days and 1 hour ago", ago(29 * DAY_MS + 3_600_000), 1],
    ["changed 30 days ago", ago(30 * DAY_MS), 0],
    ["changed a year ago", ago(365 * DAY_MS), 0],
  ])("%s: %s days left", (_what, changedAt, days) => {
    expect(daysUntilUsernameChange(changedAt, NOW)).toBe(days);
  });
});

describe("the new username", () => {
  it.each([
    ["", "alice", "idle", null],
    ["alice", "alice", "idle", null],
    ["ab", "alice", "invalid", "Letters, numbers, underscores — 4–20 characters."],
    ["abc", "alice", "checking", null],
    ["Alice", "alice", "checking", null],
  ] as const)("%j (current %j) is %s", (name, current, status, text) => {
    const s = usernameStatusBeforeCheck(name, current);
    expect(s).toBe(status);
    expect(usernameMessage(s, name)?.text ?? null).toBe(text);
  });

  it("answers of the check read as the card shows them", () => {
    expect(usernameMessage("taken", "bob")?.text).toBe("That username is taken.");
    expect(usernameMessage("available", "bob")?.text).toBe("@bob is available.");
  });
});

describe("the password form", () => {
  it.each([
    ["seven characters", "1234567", "1234567", "New password must be at least 8 characters."],
    ["a confirmation that differs", "12345678", "12345679", "Passwords do not match."],
    ["eight matching characters", "12345678", "12345678", null],
  ])("%s", (_what, next, confirm, problem) => {
    expect(passwordProblem(next, confirm)).toBe(problem);
  });
});

describe("the authenticator enrolment", () => {
  it("shows the secret in groups of four", () => {
    expect(groupSecret("JBSWY3DPEHPK3PXP")).toBe("JBSW Y3DP EHPK 3PXP");
    expect(groupSecret("ABCDEFGHIJ")).toBe("ABCD EFGH IJ");
  });

  it("disabling reports failure, and keeps the factor, when any removal fails", async () => {
    const removed: string[] = [];
    const client = {
      auth: {
        mfa: {
          unenroll: async ({ factorId }: { factorId: string }) => {
            if (factorId === "b") return { data: null, error: { message: "AAL2 required to unenroll verified factor" } };
            removed.push(factorId);
            return { data: { id: factorId }, error: null };
          },
        },
      },
    } as unknown as SupabaseClient;
    const factors = ["a", "b", "c"].map((id) => ({ id, factor_type: "totp", status: "verified" }) as Factor);
    const r = await unenrollAll(client, factors);
    expect(removed).toEqual(["a", "c"]);
    expect(r.left.map((f) => f.id)).toEqual(["b"]);
    expect(r.error).toBe(DISABLE_FAILED);
    expect(await unenrollAll(client, factors.filter((f) => f.id !== "b"))).toEqual({ left: [], error: null });
  });
});

describe("the two-factor card", () => {
  const verified = { id: "a", factor_type: "totp", status: "verified" } as Factor;
  it.each([
    ["while listing", true, null, false, "listing"],
    ["a failed listing: neither enabled nor disabled", false, null, false, "unknown"],
    ["a verified authenticator", false, [verified], false, "enabled"],
    ["none", false, [], false, "disabled"],
    ["none, enrolling", false, [], true, "enrolling"],
  ] as const)("%s", (_what, listing, factors, enrolling, view) => {
    expect(twoFactorView(listing, factors, enrolling)).toBe(view);
  });

  // What the backend client answers when its GET /auth/v1/user meets a 500
  // with a plain-text body, or no answer at all.
  it.each([
    ["a server error", { message: "{}", name: "AuthUnknownError" }],
    ["no answer", { message: "Failed to fetch", name: "AuthRetryableFetchError", status: 0 }],
  ])("lists no factors after %s, and says so in its own words", async (_what, error) => {
    const client = { auth: { mfa: { listFactors: async () => ({ data: null, error }) } } } as unknown as SupabaseClient;
    expect(await verifiedTotpFactors(client)).toEqual({ factors: null, error: FACTORS_UNKNOWN });
  });
});

describe("the account card", () => {
  it("refuses pictures over 20 MiB and shows an initial without a photo", () => {
    expect(avatarTooLarge({ size: 20_971_520 })).toBe(false);
    expect(avatarTooLarge({ size: 20_971_521 })).toBe(true);
    expect(avatarInitial("bob", "x@y.z")).toBe("B");
    expect(avatarInitial(null, "zed@example.com")).toBe("Z");
  });
});

describe("the featured track's options", () => {
  const t = (o: Partial<Parameters<typeof featuredOptionLabel>[0]>) => ({
    id: "1",
    title: "Song",
    artist: null,
    storage_path: "u/1.mp3",
    encryption_version: null,
    web_storage_path: null,
    ...o,
  });
  it.each([
    ["a plain track with an artist", t({ title: "  Song ", artist: "Ana" }), "Song — Ana"],
    ["no title", t({ title: null }), "Untitled"],
    ["an encrypted track", t({ encryption_version: 1, storage_path: "u/1.svxe" }), "Song (encrypted)"],
    ["an encrypted file without a version", t({ storage_path: "u/1.svxe" }), "Song (encrypted)"],
    ["an encrypted track with a web copy", t({ encryption_version: 1, storage_path: "u/1.svxe", web_storage_path: "u/web/1.mp3" }), "Song"],
  ])("%s", (_what, track, label) => {
    expect(featuredOptionLabel(track)).toBe(label);
  });
});

describe("the privacy switch and the deletion prompt", () => {
  it("a switch is saved only when the answer holds the new state under its name", () => {
    expect(privacySaved({ is_public: true, show_hours: false }, "is_public", true)).toBe(true);
    expect(privacySaved({ is_public: "true" }, "is_public", true)).toBe(false);
    expect(privacySaved({ show_hours: true }, "is_public", true)).toBe(false);
    expect(privacySaved(null, "is_public", false)).toBe(false);
  });

  it.each([
    ["delete", true],
    ["Delete", false],
    [" delete", false],
    ["delete ", false],
    ["", false],
    [null, false],
  ])("the answer %j goes on: %s", (answer, ok) => {
    expect(deletionConfirmed(answer)).toBe(ok);
  });
});
