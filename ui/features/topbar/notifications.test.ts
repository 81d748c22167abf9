import { describe, expect, it } from "vitest";
import { resolveLabel, forgetLabel, RETRY_STEP_MS } from "./account-label";
import { barFor } from "./bar";
import { badgeText, idsToMarkOnOpen, relativeTime, requestLink, rowTarget, savePlaylist, type Api, type Notification } from "./notifications";

const n = (type: string, metadata: Record<string, unknown> = {}, read = false): Notification => ({
  id: `${type}-${JSON.stringify(metadata)}`,
  type,
  title: "t",
  body: "",
  created_at: "2024-05-01T10:00:00Z",
  read,
  metadata,
});

describe("the bar's routes", () => {
  it.each([
    ["/home", { current: "home", upload: true }],
    ["/tracks/", { current: "tracks", upload: true }],
    ["/playlists", { current: "playlists", upload: true }],
    ["/playlists/8c1e", { current: "playlists", upload: true }],
    ["/user", { current: "search", upload: true }],
    ["/search", { current: "search", upload: true }],
    ["/shares", { current: "shares", upload: true }],
    ["/settings", { current: "settings", upload: false }],
    ["/tracks/upload", null],
    ["/tracks/8c1e", null],
    ["/open", null],
    ["/sign-in", null],
    ["/", null],
  ])("%s", (path, want) => expect(barFor(path)).toEqual(want));
});

describe("a notification row", () => {
  it("counts unread up to nine, then 9+", () => {
    expect([0, 1, 9, 10, 42].map(badgeText)).toEqual(["0", "1", "9", "9+", "9+"]);
  });

  it.each([
    ["an approved playlist request opens the playlist link", n("access_approved", { playlist_share_token: "pt" }), "/playlist-share/pt"],
    ["an approved encrypted track share has no target", n("access_approved", { encrypted: true, track_id: "t1" }), null],
    ["an approved plain track with a track id opens it", n("access_approved", { track_id: "t1" }), "/tracks/t1"],
    ["a shared encrypted track has none", n("track_shared", { track_id: "t1", track_share_id: "s" }), null],
    ["an access request has none", n("access_request", { track_id: "t1" }), null],
    ["an opened share names its track", n("share_opened", { track_id: "t2" }), "/tracks/t2"],
    ["a plain notification without a track", n("welcome"), null],
  ])("%s", (_what, row, want) => expect(rowTarget(row)).toBe(want));

  it("tells its age in whole units, rounded down", () => {
    const at = Date.parse("2024-05-01T10:00:00Z");
    const age = (ms: number) => relativeTime("2024-05-01T10:00:00Z", at + ms);
    expect([59_999, 60_000, 59 * 60_000 + 59_999, 3_600_000, 23 * 3_600_000 + 3_599_999, 86_400_000, 3 * 86_400_000 + 1].map(age)).toEqual([
      "just now",
      "1m ago",
      "59m ago",
      "1h ago",
      "23h ago",
      "1d ago",
      "3d ago",
    ]);
  });

  it("opening marks every unread one but access requests", () => {
    const list = [n("access_request"), n("share_opened"), n("track_shared", {}, true), n("playlist_shared")];
    expect(idsToMarkOnOpen(list)).toEqual([list[1].id, list[3].id]);
    expect(idsToMarkOnOpen([n("access_request"), n("access_request", { x: 1 })])).toEqual([]);
  });

  it("answers a request on the link it names, a playlist's when it says so", () => {
    expect(requestLink(n("access_request", { share_token: "a/b", access_request_id: "r1" }))).toEqual({ path: "/api/shares/a%2Fb/approve-request", requestId: "r1" });
    expect(requestLink(n("access_request", { object_type: "playlist", playlist_share_token: "p", share_token: "x", access_request_id: "r2" }))).toEqual({
      path: "/api/playlist-shares/p/approve-request",
      requestId: "r2",
    });
    expect(requestLink(n("access_request", { object_type: "playlist", share_token: "x", access_request_id: "r" }))).toBeNull();
    expect(requestLink(n("access_request", { share_token: "x" }))).toBeNull();
  });
});

describe("the account label", () => {
  it("retries a missing username after 1.5, 3, 4.5 and 6 s, then shows the e-mail address", async () => {
    forgetLabel();
    const waits: number[] = [];
    let reads = 0;
    const label = await resolveLabel("u1", "ann@example.com", {
      username: async () => (reads++, null),
      sleep: async (ms) => void waits.push(ms),
      cancelled: () => false,
    });
    expect(label).toBe("ann@example.com");
    expect(waits).toEqual([RETRY_STEP_MS, 2 * RETRY_STEP_MS, 3 * RETRY_STEP_MS, 4 * RETRY_STEP_MS]);
    expect(reads).toBe(5);
  });

  it("is kept for its user only, and a cancelled lookup keeps nothing", async () => {
    forgetLabel();
    const fx = (name: string | null) => ({ username: async () => name, sleep: async () => {}, cancelled: () => false });
    expect(await resolveLabel("u1", null, fx("ann"))).toBe("@ann");
    expect(await resolveLabel("u1", null, fx("other"))).toBe("@ann");
    expect(await resolveLabel("u2", null, fx("bob"))).toBe("@bob");
    forgetLabel();
    let cancelled = false;
    const gone = await resolveLabel("u3", "c@example.com", { username: async () => null, sleep: async () => void (cancelled = true), cancelled: () => cancelled });
    expect(gone).toBeNull();
    expect(await resolveLabel("u3", null, fx("carol"))).toBe("@carol");
  });
});

describe("saving a shared playlist", () => {
  const copyNeeded = { code: "own_copies_needed", error: "Save them first.", tracks: [{ id: "e1", title: "One" }] };
  // The site's answers to the saves, in turn.
  const site = (...answers: (Awaited<ReturnType<Api>> | "unreachable")[]) => {
    const sent: string[] = [];
    const api: Api = async (method, path) => {
      sent.push(`${method} ${path}`);
      const a = answers.shift()!;
      return (a === "unreachable" ? { unreachable: true } : a) as never;
    };
    return { api, sent };
  };
  const answer = (status: number, data: Record<string, unknown>) => ({ unreachable: false as const, ok: status < 300, status, data });

  it.each([
    ["copies the others' encrypted tracks first, then saves", [answer(409, copyNeeded), answer(201, { playlist_id: "p2" })], null, "saved", 2],
    ["shows why a copy could not be made, and sends no second save", [answer(409, copyNeeded)], "Couldn't read this track. Check your connection.", "error:Couldn't read this track. Check your connection.", 1],
    ["shows the site's refusal", [answer(500, { error: "The site is down." })], null, "error:The site is down.", 1],
    ["says so when the site cannot be reached", ["unreachable" as const], null, "error:Could not save.", 1],
  ])("%s", async (_what, answers, copyFails, want, posts) => {
    const { api, sent } = site(...answers);
    const copied: string[] = [];
    const state = await savePlaylist("p1", api, async (t) => {
      if (copyFails) throw new Error(copyFails);
      copied.push(t.id);
      return "mine";
    });
    expect(state).toBe(want);
    expect(sent).toEqual(Array(posts).fill("POST /api/playlists/p1/save"));
    if (want === "saved") expect(copied).toEqual(["e1"]);
  });
});
