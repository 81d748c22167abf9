import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DECLINED, linkFromQuery, NOT_READABLE, OpenLinkFlow, playlistPreview, POLL_MS, UNREACHABLE_LOAD, type Effects, type LinkRef, type View } from "./flow";

type Reply = { status: number; body?: Record<string, unknown> } | "unreachable";
// Answers per "METHOD path", taken in turn; the last one repeats.
let script: Record<string, Reply[]>;
let calls: { what: string; body: unknown }[];
let views: View[];
let routes: string[];
let refreshes: number;

const api: Effects["api"] = async (method, path, body) => {
  const what = `${method} ${path}`;
  calls.push({ what, body });
  const queue = script[what];
  if (!queue) throw new Error(`unexpected ${what}`);
  const r = queue.length > 1 ? queue.shift()! : queue[0];
  if (r === "unreachable") return { unreachable: true };
  return { unreachable: false, ok: r.status < 300, status: r.status, data: (r.body ?? {}) as never };
};

function flow(link: LinkRef, extra: Partial<Effects> = {}) {
  return new OpenLinkFlow(link!, {
    api,
    trackReadable: async () => false,
    hasPlaylist: async () => false,
    ownCopy: async (t) => {
      throw new Error(`unexpected copy of ${t.id}`);
    },
    replace: (r) => void routes.push(r),
    refresh: () => void refreshes++,
    onChange: (v) => void views.push(v),
    ...extra,
  });
}

const S = "/api/shares/tok";
const track = (extra: Record<string, unknown> = {}, trackExtra: Record<string, unknown> = {}) => ({
  status: 200,
  body: { track: { title: "Song", artist: "Ann", cover_art_path: null, ...trackExtra }, is_private: false, has_pin: false, ...extra },
});
const statuses = () => views.map((v) => v.status.kind).filter((k, i, all) => i === 0 || all[i - 1] !== k);
const count = (what: string) => calls.filter((c) => c.what === what).length;
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  views = [];
  routes = [];
  refreshes = 0;
});
afterEach(() => vi.useRealTimers());

describe("the address", () => {
  it.each([
    ["?share=a", { kind: "share", token: "a" }],
    ["?playlist-share=b", { kind: "playlist-share", token: "b" }],
    ["?share=a&p=x", { kind: "share", token: "a" }],
    ["?p=t1", { trackId: "t1" }],
    ["?share=", null],
    ["", null],
  ])("%s", (q, want) => expect(linkFromQuery(new URLSearchParams(q))).toEqual(want));
});

describe("a track link", () => {
  it("that the user cannot play yet turns a refused save into a request, waits for the owner every 5 s and saves once approved", async () => {
    script = {
      [`GET ${S}`]: [track()],
      [`POST ${S}/save`]: [{ status: 403, body: { error: "Ask the owner for access first." } }, { status: 201, body: { track_id: "new" } }],
      [`POST ${S}/request-access`]: [{ status: 201, body: { status: "pending" } }],
      [`GET ${S}/request-access`]: ["unreachable", { status: 200, body: { status: "pending" } }, { status: 200, body: { status: "approved" } }],
    };
    const f = flow({ kind: "share", token: "tok" });
    await f.start();
    expect(f.current.preview).toEqual({ title: "Song", subtitle: "Ann", cover: null, private: false, hasPin: false, approved: false });
    await f.act("");
    expect(f.current.status).toEqual({ kind: "requested" });
    expect(calls.find((c) => c.what === `POST ${S}/request-access`)!.body).toEqual({});

    await vi.advanceTimersByTimeAsync(POLL_MS - 1);
    expect(count(`GET ${S}/request-access`)).toBe(0);
    // A failed poll, a pending one, then the approval.
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(2 * POLL_MS);
    expect(count(`GET ${S}/request-access`)).toBe(3);
    expect(f.current.status).toEqual({ kind: "saved", target: "/tracks" });
    expect(f.current.preview!.approved).toBe(true);
    expect(refreshes).toBe(1);
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    expect(count(`GET ${S}/request-access`)).toBe(3);
  });

  it("asks once more when a save after approval is still refused, then shows the refusal", async () => {
    script = {
      [`GET ${S}`]: [track()],
      [`POST ${S}/save`]: [{ status: 403, body: { error: "Ask the owner for access first.", code: "access_required" } }],
      [`POST ${S}/request-access`]: [{ status: 200, body: { status: "approved" } }],
    };
    const f = flow({ kind: "share", token: "tok" });
    await f.start();
    await f.act("");
    expect(f.current.status).toEqual({ kind: "error", message: "Ask the owner for access first." });
    // save, request, save (after approval), request once more, save: stop.
    expect(calls.slice(1).map((c) => c.what.split(" ")[1].split("/").pop())).toEqual(["save", "request-access", "save", "request-access", "save"]);
  });

  it("with a PIN that grants at once saves without waiting; a wrong one shows the site's refusal", async () => {
    script = {
      [`GET ${S}`]: [track({ is_private: true, has_pin: true })],
      [`GET ${S}/request-access`]: [{ status: 200, body: { status: "none" } }],
      [`POST ${S}/request-access`]: [{ status: 403, body: { error: "That PIN isn't right.", code: "wrong_pin" } }, { status: 200, body: { status: "approved" } }],
      [`POST ${S}/save`]: [{ status: 201, body: {} }],
    };
    const f = flow({ kind: "share", token: "tok" });
    await f.start();
    expect(f.current.preview).toMatchObject({ private: true, hasPin: true, approved: false });
    await f.act("1234");
    expect(f.current.status).toEqual({ kind: "error", message: "That PIN isn't right." });
    await f.act("4321");
    expect(calls.filter((c) => c.what === `POST ${S}/request-access`).map((c) => c.body)).toEqual([{ access_code: "1234" }, { access_code: "4321" }]);
    expect(f.current.status).toEqual({ kind: "saved", target: "/tracks" });
    expect(statuses()).toEqual(["idle", "working", "error", "working", "saved"]);
  });

  it("that is encrypted and approved after waiting ends in Access approved", async () => {
    script = {
      [`GET ${S}`]: [track({ is_private: true })],
      [`GET ${S}/request-access`]: [{ status: 200, body: { status: "pending" } }, { status: 200, body: { status: "approved" } }],
      [`POST ${S}/save`]: [{ status: 409, body: { error: "This track is encrypted.", code: "encrypted" } }],
    };
    const f = flow({ kind: "share", token: "tok" });
    await f.start();
    expect(f.current.status).toEqual({ kind: "requested" });
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(f.current.status).toEqual({ kind: "approved-shared" });
    expect(refreshes).toBe(1);
  });

  it("whose request the owner declines, or that was approved before the page opened", async () => {
    script = {
      [`GET ${S}`]: [track({ is_private: true })],
      [`GET ${S}/request-access`]: [{ status: 200, body: { status: "pending" } }, { status: 200, body: { status: "denied" } }],
    };
    const f = flow({ kind: "share", token: "tok" });
    await f.start();
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(f.current.status).toEqual({ kind: "error", message: DECLINED });

    calls = [];
    script[`GET ${S}/request-access`] = [{ status: 200, body: { status: "approved" } }];
    const g = flow({ kind: "share", token: "tok" });
    await g.start();
    expect(g.current.preview).toMatchObject({ private: true, approved: true });
    expect(g.current.status).toEqual({ kind: "idle" });
  });

  it("that cannot be loaded shows why, and a closed page takes no more answers", async () => {
    script = { [`GET ${S}`]: ["unreachable"] };
    const f = flow({ kind: "share", token: "tok" });
    await f.start();
    expect(f.current.problem).toBe(UNREACHABLE_LOAD);
    script = { [`GET ${S}`]: [{ status: 410, body: { error: "This link has expired." } }] };
    const g = flow({ kind: "share", token: "tok" });
    await g.start();
    expect(g.current.problem).toBe("This link has expired.");
    script = { [`GET ${S}`]: [{ status: 500 }] };
    const h = flow({ kind: "share", token: "tok" });
    await h.start();
    expect(h.current.problem).toBe("Something went wrong (500)");

    script = {
      [`GET ${S}`]: [track({ is_private: true })],
      [`GET ${S}/request-access`]: [{ status: 200, body: { status: "pending" } }],
    };
    const k = flow({ kind: "share", token: "tok" });
    await k.start();
    k.close();
    calls = [];
    await vi.advanceTimersByTimeAsync(3 * POLL_MS);
    await settle();
    expect(calls).toEqual([]);
  });
});

describe("a playlist link and a track id", () => {
  it("reads the playlist's owner and count", () => {
    expect(playlistPreview({ playlist: { name: "Mix", owner: { display_name: null, username: "ann" }, track_count: 1 }, tracks: [{}] })).toMatchObject({
      title: "Mix",
      subtitle: "@ann · 1 track",
      approved: false,
    });
    expect(playlistPreview({ playlist: { name: "", owner: null, track_count: 3 }, tracks: [{ storage_path: "x" }] })).toMatchObject({
      title: "Untitled playlist",
      subtitle: "3 tracks",
      approved: true,
    });
  });

  it("goes straight to the user's own playlist, saves a copy's target, and sends a track id to its page or the browser", async () => {
    const P = "/api/playlist-shares/pt";
    script = { [`GET ${P}`]: [{ status: 200, body: { playlist: { id: "pl1", name: "Mine" }, tracks: [], is_private: false } }] };
    await flow({ kind: "playlist-share", token: "pt" }, { hasPlaylist: async (id) => id === "pl1" }).start();
    expect(routes).toEqual(["/playlists/pl1"]);

    script = {
      [`GET ${P}`]: [{ status: 200, body: { playlist: { id: "pl2", name: "Theirs" }, tracks: [{ storage_path: "a" }], is_private: false } }],
      [`POST ${P}/save`]: [{ status: 201, body: { playlist_id: "copy" } }],
    };
    const f = flow({ kind: "playlist-share", token: "pt" });
    await f.start();
    await f.act("");
    expect(f.current.status).toEqual({ kind: "saved", target: "/playlists/copy" });

    const t = flow({ trackId: "t9" });
    await t.start();
    expect(t.current.problem).toBe(NOT_READABLE);
    await flow({ trackId: "t8" }, { trackReadable: async () => true }).start();
    expect(routes).toEqual(["/playlists/pl1", "/tracks/t8"]);
  });

  it("makes the user's own copies of the owner's encrypted tracks before the site saves the copy, and shows why one could not be made", async () => {
    const P = "/api/playlist-shares/pt";
    const sources = [
      { id: "e1", title: "One", artist: null, album: null, format: "MP3", duration: 3, bitrate: 128, cover_art_path: null },
      { id: "e2", title: "Two", artist: null, album: null, format: "WAV", duration: 4, bitrate: null, cover_art_path: "c.jpg" },
    ];
    const refusal = { status: 409, body: { error: "Save them first.", code: "own_copies_needed", tracks: sources } };
    script = {
      [`GET ${P}`]: [{ status: 200, body: { playlist: { id: "pl2", name: "Theirs" }, tracks: [{ storage_path: "a" }], is_private: false } }],
      [`POST ${P}/save`]: [refusal, refusal, { status: 201, body: { playlist_id: "copy" } }],
    };
    const copied: string[] = [];
    let unlocked = false;
    const f = flow(
      { kind: "playlist-share", token: "pt" },
      {
        ownCopy: async (t) => {
          if (t.id === "e2" && !unlocked) throw new Error("This track isn't unlocked for you yet. Try again in a moment.");
          copied.push(t.id);
          return `mine-${t.id}`;
        },
      },
    );
    await f.start();
    await f.act("");
    // The second track could not be copied yet: no second save is sent.
    expect(f.current.status).toEqual({ kind: "error", message: "This track isn't unlocked for you yet. Try again in a moment." });
    expect([copied, count(`POST ${P}/save`)]).toEqual([["e1"], 1]);
    unlocked = true;
    await f.act("");
    expect(f.current.status).toEqual({ kind: "saved", target: "/playlists/copy" });
    expect([copied, count(`POST ${P}/save`)]).toEqual([["e1", "e1", "e2"], 3]);
    expect(refreshes).toBe(1);
  });
});
