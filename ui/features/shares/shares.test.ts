import { afterEach, describe, expect, it, vi } from "vitest";
import { expiryText, formatAgo, invitesLine, matches, publicAddress, revoke, type ShareItem } from "./shares";

const NOW = Date.parse("2024-06-01T12:00:00Z");
const MIN = 60_000;
const HOUR = 60 * MIN;
const item = (extra: Partial<ShareItem> = {}): ShareItem => ({
  id: "s1", kind: "track", token: "tok", object_id: "obj", label: "", title: "Song", cover: "", has_pin: false,
  created_at: new Date(NOW).toISOString(), expires_at: null, view_count: 0, play_count: 0, download_count: 0, invites: [], ...extra,
});
const at = (ms: number) => new Date(NOW + ms).toISOString();

afterEach(() => {
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

describe("a share link's times", () => {
  it("reads its age in minutes, hours and days, then as the local date", () => {
    expect([59 * MIN, 60 * MIN, 23 * HOUR + 59 * MIN, 24 * HOUR, 29 * 24 * HOUR].map((ago) => formatAgo(at(-ago), NOW))).toEqual([
      "59m ago", "1h ago", "23h ago", "1d ago", "29d ago",
    ]);
    expect(formatAgo(at(-30 * 24 * HOUR), NOW)).toBe(new Date(NOW - 30 * 24 * HOUR).toLocaleDateString());
  });

  it.each([
    ["no expiry", null, null, true],
    ["23 h 59 min left", at(23 * HOUR + 59 * MIN), { text: "Expires in 23h", expired: false }, true],
    ["24 h left", at(24 * HOUR), { text: "Expires in 1d", expired: false }, true],
    ["49 h left", at(49 * HOUR), { text: "Expires in 2d", expired: false }, true],
    ["just now", at(0), { text: "Expired", expired: true }, false],
  ])("%s", (_what, expires, text, active) => {
    const s = item({ expires_at: expires });
    expect(expiryText(s, NOW)).toEqual(text);
    expect([matches(s, "active", NOW), matches(s, "expired", NOW), matches(s, "all", NOW)]).toEqual([active, !active, true]);
  });
});

describe("a share link", () => {
  it("has its public address on the site, and counts opened invitations", () => {
    vi.stubEnv("SONVEX_SITE_DOMAIN", "sonvex.test");
    vi.stubEnv("SONVEX_SITE_ORIGIN", "");
    expect(publicAddress(item())).toBe("https://www.sonvex.test/share/tok");
    expect(publicAddress(item({ kind: "playlist" }))).toBe("https://www.sonvex.test/playlist-share/tok");
    expect(invitesLine([{ email: "a@x", opened_at: null }])).toBe("1 invite · 0 opened");
    expect(invitesLine([{ email: "a@x", opened_at: at(-MIN) }, { email: "b@x", opened_at: null }])).toBe("2 invites · 1 opened");
  });

  it("is revoked by the playlist's id for a playlist link, by its token otherwise; a failure keeps it", async () => {
    const calls: string[] = [];
    let status = 200;
    vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => (calls.push(`${init.method} ${url}`), new Response("{}", { status }))));
    expect(await revoke(item({ kind: "playlist", object_id: "pl-1", token: "ptok" }))).toBe(true);
    expect(await revoke(item({ token: "a/b" }))).toBe(true);
    status = 404;
    expect(await revoke(item())).toBe("Couldn't revoke the link. Please try again.");
    expect(calls).toEqual(["DELETE /api/playlists/pl-1/link", "DELETE /api/shares/a%2Fb", "DELETE /api/shares/tok", "GET /api/shares/mine"]);
  });

  it.each([
    ["the site fails", 500, null, "Couldn't revoke the link. Please try again."],
    ["the answer is lost and the link is still listed", "lost", ["tok"], "Couldn't revoke the link. Check your connection and try again."],
    ["the answer is lost after the site revoked it", "lost", [], true],
    ["the site no longer knows it (a retry after a lost answer)", 404, [], true],
    ["the site no longer knows it and the list cannot be read", 404, null, "Couldn't revoke the link. Please try again."],
  ] as const)("when %s, tells what the site holds", async (_what, answer, listed, want) => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        if (init.method === "GET") return listed === null ? new Response("{}", { status: 500 }) : new Response(JSON.stringify({ shares: listed.map((token) => item({ token })) }), { status: 200 });
        if (answer === "lost") throw new TypeError("Failed to fetch");
        return new Response("{}", { status: answer });
      }),
    );
    expect(await revoke(item())).toBe(want);
  });
});
