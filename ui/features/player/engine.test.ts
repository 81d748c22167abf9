// The player as a state machine over fake audio elements, with fake timers
// for the sleep timer and the crossfade.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PLAY_FAILED_TEXT, PlayerEngine, readRecentlyPlayed, recentKey } from "./engine";
import { EqualizerGraph } from "./equalizer";
import { dropMediaTasks, FakeMedia, MediaWorld, settleMedia, type Browser } from "./fake-media";
import type { PlayerTrack } from "./types";

class MemoryStorage {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
}

const track = (id: string, encrypted = false): PlayerTrack => ({
  id,
  title: id,
  artist: null,
  storage_path: `u/${id}.${encrypted ? "svxe" : "mp3"}`,
  encryption_version: encrypted ? 1 : null,
  web_storage_path: null,
  format: "mp3",
  duration: 60,
  cover_art_url: null,
});

type Deferred = { resolve(url: string | null): void };

function setup(opts: { urls?: Record<string, string | null>; deferred?: string[]; storage?: MemoryStorage; now?: () => number; browser?: Browser } = {}) {
  const world = new MediaWorld(opts.browser);
  const elements: FakeMedia[] = [];
  const storage = opts.storage ?? new MemoryStorage();
  const resolved: string[] = [];
  const waiting = new Map<string, Deferred>();
  const played: string[] = [];
  let cleared = 0;
  const contexts: unknown[] = [];
  const engine = new PlayerEngine({
    createElement: () => {
      const el = new FakeMedia(world);
      elements.push(el);
      return el as unknown as HTMLMediaElement;
    },
    graph: new EqualizerGraph(() => {
      contexts.push(1);
      throw new Error("no audio context in these tests");
    }),
    resolveUrl: (id) => {
      resolved.push(id);
      if (opts.deferred?.includes(id)) {
        return new Promise((resolve) => waiting.set(id, { resolve }));
      }
      const url = opts.urls && id in opts.urls ? opts.urls[id] : `http://127.0.0.1/s/${id}`;
      return Promise.resolve(url);
    },
    storage: () => storage,
    now: opts.now ?? (() => Date.now()),
    random: Math.random,
    recordPlayEvent: (id) => played.push(id),
    clearPlaybackSessions: () => cleared++,
  });
  engine.setUser("user-a");
  const s = () => engine.getState();
  const cur = () => engine.current as unknown as FakeMedia;
  const standby = () => engine.standby as unknown as FakeMedia;
  const current = () => {
    const st = s();
    return st.currentIndex === null ? null : st.queue[st.currentIndex].id;
  };
  return { engine, world, elements, storage, resolved, waiting, played, cleared: () => cleared, contexts, s, cur, standby, current };
}

// Lets the engine's awaited steps and the elements' queued events run.
const settle = () => settleMedia();

beforeEach(() => {
  vi.useFakeTimers();
  dropMediaTasks();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("starting tracks", () => {
  it("plays the chosen track from its URL, records it and fetches the neighbours' URLs", async () => {
    const p = setup();
    p.engine.playTracks(["a", "b", "c"].map((id) => track(id)), 1, "library");
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/b", queueSource: "library", duration: 60 });
    expect(p.cur().src).toBe("http://127.0.0.1/s/b");
    expect(p.cur().paused).toBe(false);
    expect(p.cur().crossOrigin).toBe("anonymous");
    expect(p.resolved.sort()).toEqual(["a", "b", "c"]);
    expect(p.played).toEqual(["b"]);
    expect(readRecentlyPlayed("user-a", p.storage).map((t) => t.id)).toEqual(["b"]);
    expect(p.contexts).toEqual([]);
  });

  it("does nothing for a list without a track at the index", async () => {
    const p = setup();
    p.engine.playTracks([track("a")], 3);
    await settle();
    expect(p.s()).toMatchObject({ queue: [], currentIndex: null });
  });

  it("a plain track without a URL leaves the player stopped on it", async () => {
    const p = setup({ urls: { b: null } });
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    p.engine.next();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: false, currentSignedUrl: null });
  });

  it("an encrypted track without a URL reached by next moves on; started directly it leaves the previous one playing", async () => {
    const p = setup({ urls: { b: null } });
    const q = [track("a"), track("b", true), track("c")];
    p.engine.playTracks(q, 0);
    await settle();
    p.engine.next();
    await settle();
    expect(p.current()).toBe("c");
    expect(p.s().isPlaying).toBe(true);

    const r = setup({ urls: { b: null } });
    r.engine.playTracks(q, 0);
    await settle();
    await r.engine.playAt(1);
    await settle();
    expect(r.current()).toBe("a");
    expect(r.cur().paused).toBe(false);
  });

  it("a refused autoplay stops; a play interrupted from outside is tried again once the element can play", async () => {
    const p = setup();
    p.engine.loadQueue([track("a")]);
    p.elements[0].plays = ["NotAllowedError"];
    void p.engine.playAt(0);
    await settle();
    expect(p.s().isPlaying).toBe(false);

    // WebKitGTK goes on loading an element whose play was interrupted, and
    // announces canplay.
    const q = setup({ browser: "webkitgtk" });
    q.engine.loadQueue([track("a")]);
    q.elements[0].plays = ["AbortError"];
    void q.engine.playAt(0);
    await settle();
    expect(q.elements[0].playCalls).toBe(2);
    expect(q.s().isPlaying).toBe(true);
    expect(q.cur().paused).toBe(false);
  });

  it("pressing play while a track loads drops that load; pressing again starts it afresh", async () => {
    const p = setup({ deferred: ["a"] });
    p.engine.playTracks([track("a")], 0);
    await settle();
    expect(p.s().isPlaying).toBe(true);
    await p.engine.togglePlay();
    expect(p.s().isPlaying).toBe(false);
    p.waiting.get("a")!.resolve("http://127.0.0.1/s/a");
    await settle();
    expect(p.cur().src).toBe("");
    void p.engine.togglePlay();
    await settle();
    expect(p.cur().src).toBe("http://127.0.0.1/s/a");
    expect(p.s()).toMatchObject({ isPlaying: true, currentIndex: 0 });
  });
});

// Each failing load in both browsers' orders: the request fails (404, 502,
// an aborted connection) or the body is no audio.
const failures = (["chromium", "webkitgtk"] as const).flatMap((browser) =>
  (["http-error", "undecodable"] as const).map((kind) => [browser, kind] as const),
);

describe("a track whose audio does not load", () => {
  it.each(failures)("ends the attempt with a notice; Next, Play and the rest of the queue still work (%s, %s)", async (browser, kind) => {
    const p = setup({ browser });
    p.world.fail("http://127.0.0.1/s/a", kind);
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 0, isPlaying: false, currentSignedUrl: null, notice: PLAY_FAILED_TEXT });
    // Nothing left that Play would resume: it starts the track afresh.
    expect(p.cur().paused).toBe(true);
    expect(p.engine.cachedUrl("a")).toBeUndefined();

    p.world.mend("http://127.0.0.1/s/a");
    void p.engine.togglePlay();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 0, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/a" });
    expect(p.cur().paused).toBe(false);
    expect(p.resolved.filter((id) => id === "a")).toHaveLength(2);

    p.world.fail("http://127.0.0.1/s/a", kind);
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    expect(p.s().isPlaying).toBe(false);
    p.engine.next();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/b" });
    expect(p.cur().paused).toBe(false);
  });

  it.each(failures)("is not recorded as played; the one that plays after it is (%s, %s)", async (browser, kind) => {
    const p = setup({ browser });
    p.world.fail("http://127.0.0.1/s/a", kind);
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    void p.engine.togglePlay();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 0, isPlaying: false });
    expect(readRecentlyPlayed("user-a", p.storage)).toEqual([]);
    expect(p.played).toEqual([]);
    // A refused autoplay plays nothing either.
    p.elements[0].plays = ["NotAllowedError"];
    p.engine.next();
    await settle();
    expect(readRecentlyPlayed("user-a", p.storage)).toEqual([]);
    void p.engine.playAt(1);
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: true });
    expect(readRecentlyPlayed("user-a", p.storage).map((t) => t.id)).toEqual(["b"]);
    expect(p.played).toEqual(["b"]);
  });

  it.each(failures)("reached by the end of the one before, gives way to the following one (%s, %s)", async (browser, kind) => {
    const p = setup({ browser });
    p.world.fail("http://127.0.0.1/s/b", kind);
    p.engine.playTracks([track("a"), track("b"), track("c")], 0);
    await settle();
    p.cur().loaded(60);
    p.cur().end();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 2, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/c", notice: PLAY_FAILED_TEXT });
    expect(p.cur().src).toBe("http://127.0.0.1/s/c");
    expect(p.cur().paused).toBe(false);
  });

  it("the last track of the queue failing leaves the player stopped on it; Previous plays the one before", async () => {
    const p = setup({ browser: "webkitgtk" });
    p.world.fail("http://127.0.0.1/s/b", "http-error");
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    p.engine.next();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: false, notice: PLAY_FAILED_TEXT });
    p.engine.prev();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 0, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/a" });
    expect(p.cur().paused).toBe(false);
  });
});

describe("starting a new queue", () => {
  it("an encrypted track whose URL cannot be had changes nothing: the queue, the position and what plays stay", async () => {
    const p = setup({ urls: { x: null } });
    const before = [track("a"), track("b")];
    p.engine.playTracks(before, 1, "library");
    await settle();
    p.engine.playTracks([track("x", true), track("y")], 0, "shared");
    await settle();
    expect(p.s()).toMatchObject({ queue: before, currentIndex: 1, queueSource: "library", isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/b", urlTrackId: "b" });
    expect(p.cur().paused).toBe(false);
    expect(p.cur().src).toBe("http://127.0.0.1/s/b");
  });

  it("takes over with its track: queue, position, source and the URL's track change together", async () => {
    const p = setup({ deferred: ["x"] });
    p.engine.playTracks([track("a"), track("b")], 1, "library");
    await settle();
    const next = [track("w"), track("x", true)];
    p.engine.playTracks(next, 1, "shared");
    await settle();
    // While x's URL is resolved, b plays on and is what the player names.
    expect(p.s()).toMatchObject({ currentIndex: 1, queueSource: "library", urlTrackId: "b" });
    expect(p.s().queue.map((t) => t.id)).toEqual(["a", "b"]);
    p.waiting.get("x")!.resolve("http://127.0.0.1/s/x");
    await settle();
    expect(p.s()).toMatchObject({ queue: next, currentIndex: 1, queueSource: "shared", isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/x", urlTrackId: "x" });
  });

  it("a plain track without a URL stops on it, and Play does not resume the track before under its name", async () => {
    const p = setup({ urls: { x: null } });
    p.engine.playTracks([track("a")], 0);
    await settle();
    p.engine.playTracks([track("x")], 0);
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 0, isPlaying: false, currentSignedUrl: null, urlTrackId: null });
    expect(p.current()).toBe("x");
    void p.engine.togglePlay();
    await settle();
    // Play tried x again; a's audio never came back.
    expect(p.resolved.filter((id) => id === "x")).toHaveLength(2);
    expect(p.cur().src).not.toBe("http://127.0.0.1/s/a");
    expect(p.cur().paused).toBe(true);
  });
});

describe("queue edits while a start is on its way", () => {
  it.each([
    ["removing a track before it", (p: ReturnType<typeof setup>) => p.engine.removeFromQueue(0), ["b", "c", "d"], 1],
    ["Play next before it", (p: ReturnType<typeof setup>) => p.engine.playNext(track("n")), ["a", "b", "n", "c", "d"], 3],
    ["moving it to the front", (p: ReturnType<typeof setup>) => p.engine.reorderQueue(2, 0), ["c", "a", "b", "d"], 0],
  ])("%s: the track that starts is the one named", async (_what, edit, queue, at) => {
    // b plays; Next asked for c, whose encrypted URL is being resolved.
    const p = setup({ deferred: ["c"] });
    p.engine.playTracks([track("a"), track("b"), track("c", true), track("d")], 1);
    await settle();
    p.engine.next();
    await settle();
    edit(p);
    p.waiting.get("c")!.resolve("http://127.0.0.1/s/c");
    await settle();
    expect(p.s().queue.map((t) => t.id)).toEqual(queue);
    expect(p.s()).toMatchObject({ currentIndex: at, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/c", urlTrackId: "c" });
    expect(p.current()).toBe("c");
  });

  it("removing the track on its way calls its start off: the track before plays on", async () => {
    const p = setup({ deferred: ["c"] });
    p.engine.playTracks([track("a"), track("b"), track("c", true)], 1);
    await settle();
    p.engine.next();
    await settle();
    p.engine.removeFromQueue(2);
    p.waiting.get("c")!.resolve("http://127.0.0.1/s/c");
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/b" });
    expect(p.cur().src).toBe("http://127.0.0.1/s/b");
    expect(p.cur().paused).toBe(false);
  });

  it("removing the current track while it loads: nothing starts with the bar gone", async () => {
    const p = setup({ deferred: ["b"] });
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    p.engine.next();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: true });
    p.engine.removeFromQueue(1);
    p.waiting.get("b")!.resolve("http://127.0.0.1/s/b");
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: null, isPlaying: false });
    expect(p.elements.every((e) => e.paused)).toBe(true);
  });

  it("a queue edit during a crossfade's start keeps the incoming track's position", async () => {
    const p = setup();
    p.engine.setCrossfade(5);
    p.engine.playTracks([track("a"), track("b"), track("c")], 0);
    await settle();
    p.cur().loaded(60);
    p.cur().at(45);
    await settle();
    // The incoming play is called; before it settles, a track is put first.
    p.cur().at(56);
    p.engine.reorderQueue(2, 0);
    await settle();
    expect(p.s().queue.map((t) => t.id)).toEqual(["c", "a", "b"]);
    expect(p.s()).toMatchObject({ currentIndex: 2, urlTrackId: "b" });
    expect(p.current()).toBe("b");
  });
});

describe("the user's pause", () => {
  it("while play() is pending stands when WebKitGTK can play after all", async () => {
    const p = setup({ browser: "webkitgtk" });
    p.engine.loadQueue([track("a")]);
    void p.engine.playAt(0);
    // The start has called play(); the source has not loaded yet.
    for (let i = 0; i < 20; i++) await Promise.resolve();
    expect(p.cur().playCalls).toBe(1);
    void p.engine.togglePlay();
    await settle();
    expect(p.cur().paused).toBe(true);
    expect(p.cur().playCalls).toBe(1);
    expect(p.s().isPlaying).toBe(false);
  });
});

describe("a removed offline copy", () => {
  it("drops the track's URL, also one on its way; what plays goes on", async () => {
    const p = setup({ deferred: ["b"] });
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    expect(p.engine.cachedUrl("a")).toBe("http://127.0.0.1/s/a");
    p.engine.forgetUrl("a");
    p.engine.forgetUrl("b");
    p.waiting.get("b")!.resolve("http://127.0.0.1/s/b");
    await settle();
    expect([p.engine.cachedUrl("a"), p.engine.cachedUrl("b")]).toEqual([undefined, undefined]);
    expect(p.cur().paused).toBe(false);
    p.engine.prev();
    p.engine.next();
    await settle();
    expect(p.resolved.filter((id) => id === "b")).toHaveLength(2);
  });
});

describe("next, previous and the end of a track", () => {
  async function playing(n: number, at: number, o: Parameters<typeof setup>[0] = {}) {
    const p = setup(o);
    p.engine.playTracks(Array.from({ length: n }, (_, i) => track(`t${i}`)), at);
    await settle();
    p.cur().loaded(60);
    return p;
  }

  it("next at the last position does nothing, whatever the repeat mode", async () => {
    const p = await playing(3, 2);
    p.engine.toggleRepeat();
    expect(p.s().repeatMode).toBe("all");
    p.engine.next();
    await settle();
    expect(p.current()).toBe("t2");
  });

  it("the end of the last track: repeat all plays position 0, repeat off stops", async () => {
    const p = await playing(3, 2);
    p.engine.toggleRepeat();
    p.cur().end();
    await settle();
    expect(p.current()).toBe("t0");
    expect(p.s().isPlaying).toBe(true);

    const q = await playing(3, 2);
    q.cur().end();
    await settle();
    expect(q.s()).toMatchObject({ currentIndex: 2, isPlaying: false });
  });

  it("repeat one plays the track again without recording a play", async () => {
    const p = await playing(3, 1);
    p.engine.toggleRepeat();
    p.engine.toggleRepeat();
    expect(p.s().repeatMode).toBe("one");
    p.cur().at(59);
    p.cur().end();
    await settle();
    expect(p.current()).toBe("t1");
    expect(p.cur().currentTime).toBe(0);
    expect(p.cur().paused).toBe(false);
    expect(p.played).toEqual(["t1"]);
  });

  it.each([
    ["2 s into position 4 plays position 3", 4, 2, "t3"],
    ["4 s into position 4 restarts it", 4, 4, "t4"],
    ["at position 0 it restarts", 0, 1, "t0"],
  ])("previous: %s", async (_what, at, time, want) => {
    const p = await playing(6, at);
    p.cur().at(time);
    p.engine.prev();
    await settle();
    expect(p.current()).toBe(want);
    expect(p.cur().currentTime).toBe(0);
    expect(p.played).toEqual(want === `t${at}` ? [`t${at}`] : [`t${at}`, want]);
  });

  it("in shuffle mode every other track plays before one comes again, whatever the repeat mode", async () => {
    const p = await playing(5, 0);
    p.engine.toggleShuffle();
    expect(p.storage.getItem("sonvex-shuffle")).toBe("true");
    const seen = [p.current()];
    for (let i = 0; i < 4; i++) {
      p.cur().loaded(60);
      p.cur().end();
      await settle();
      seen.push(p.current());
    }
    expect([...seen].sort()).toEqual(["t0", "t1", "t2", "t3", "t4"]);
    p.cur().end();
    await settle();
    expect(p.s().isPlaying).toBe(true);
  });

  it("Play next in shuffle mode is what plays next, and a reorder keeps the order's tracks", async () => {
    const p = await playing(4, 0);
    p.engine.toggleShuffle();
    p.engine.playNext(track("new"));
    p.engine.reorderQueue(3, 0);
    p.engine.next();
    await settle();
    expect(p.current()).toBe("new");
    // The rest of the order names the tracks it named before the move.
    const rest = [...p.engine.upcomingShuffle()].map((i) => p.s().queue[i].id).sort();
    expect(rest).toEqual(["t1", "t2", "t3"]);
  });
});

describe("the sleep timer", () => {
  it("at 30 minutes fades the last 10 seconds in steps of 0.1 and pauses at 0; the volume setting stays", async () => {
    const p = setup();
    p.engine.setVolume(0.8);
    p.engine.playTracks([track("a")], 0);
    await settle();
    p.engine.setSleepTimer(30);
    expect(p.s()).toMatchObject({ sleepTimerSet: 30, sleepTimer: 1800 });
    await vi.advanceTimersByTimeAsync(1789_000);
    expect(p.s().sleepTimer).toBe(11);
    expect(p.cur().volume).toBeCloseTo(0.8);
    const gains: number[] = [];
    for (let i = 0; i < 10; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      gains.push(Math.round((p.cur().volume / 0.8) * 10) / 10);
    }
    expect(gains).toEqual([1, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1]);
    expect(p.cur().paused).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.cur().paused).toBe(true);
    await settle();
    expect(p.s()).toMatchObject({ sleepTimerSet: null, sleepTimer: null, volume: 0.8, isPlaying: false });
    expect(p.cur().volume).toBeCloseTo(0.8);
  });

  it("at the end of the track stops there and keeps a crossfade from starting", async () => {
    const p = setup();
    p.engine.setCrossfade(5);
    p.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    p.cur().loaded(60);
    p.engine.setSleepTimer(0);
    expect(p.s()).toMatchObject({ sleepTimerSet: 0, sleepTimer: null });
    p.cur().at(57);
    await settle();
    expect(p.standby().src).toBe("");
    p.cur().end();
    await settle();
    expect(p.s()).toMatchObject({ currentIndex: 0, isPlaying: false, sleepTimerSet: null });
  });
});

describe("the crossfade", () => {
  async function fading(F: number, o: Parameters<typeof setup>[0] = {}) {
    const p = setup(o);
    p.engine.setVolume(0.5);
    p.engine.setCrossfade(F);
    p.engine.playTracks([track("a"), track("b"), track("c")], 0);
    await settle();
    p.cur().loaded(60);
    return p;
  }

  it("of 8 s that takes over with 5 s left runs 100 steps of 50 ms", async () => {
    const p = await fading(8, { deferred: ["b"] });
    const outgoing = p.cur();
    outgoing.at(52);
    await settle();
    // b's URL is still being resolved: no crossfade yet.
    expect(p.standby().src).toBe("");
    p.waiting.get("b")!.resolve("http://127.0.0.1/s/b");
    await settle();
    outgoing.at(55);
    await settle();
    const incoming = p.cur();
    expect(incoming).not.toBe(outgoing);
    expect(incoming.src).toBe("http://127.0.0.1/s/b");
    expect(p.s()).toMatchObject({ currentIndex: 1, isPlaying: true, currentSignedUrl: "http://127.0.0.1/s/b" });
    expect(p.played).toEqual(["a", "b"]);
    expect(incoming.volume).toBe(0);

    await vi.advanceTimersByTimeAsync(50 * 50);
    expect(outgoing.volume).toBeCloseTo(0.25);
    expect(incoming.volume).toBeCloseTo(0.25);
    await vi.advanceTimersByTimeAsync(49 * 50);
    expect(outgoing.paused).toBe(false);
    expect(outgoing.volume).toBeCloseTo(0.005);
    await vi.advanceTimersByTimeAsync(50);
    expect(outgoing.paused).toBe(true);
    expect(outgoing.getAttribute("src")).toBeNull();
    expect(outgoing.volume).toBe(0.5);
    expect(incoming.volume).toBe(0.5);
    expect(p.engine.isCrossfading()).toBe(false);
  });

  it("of 1 s that takes over with 0.3 s left runs 10 steps", async () => {
    const p = await fading(1, { deferred: ["b"] });
    const outgoing = p.cur();
    outgoing.at(45);
    p.waiting.get("b")!.resolve("http://127.0.0.1/s/b");
    await settle();
    outgoing.at(59.7);
    await settle();
    await vi.advanceTimersByTimeAsync(9 * 50);
    expect(outgoing.paused).toBe(false);
    await vi.advanceTimersByTimeAsync(50);
    expect(outgoing.paused).toBe(true);
  });

  it("does not start with repeat one", async () => {
    const p = await fading(5);
    p.engine.toggleRepeat();
    p.engine.toggleRepeat();
    p.cur().at(40);
    await settle();
    p.cur().at(56);
    await settle();
    expect(p.current()).toBe("a");
    expect(p.standby().src).toBe("");
  });

  it("is cancelled by a seek: the outgoing one stops, the current plays at full level", async () => {
    const p = await fading(8);
    const outgoing = p.cur();
    outgoing.at(45);
    await settle();
    outgoing.at(53);
    await settle();
    const incoming = p.cur();
    await vi.advanceTimersByTimeAsync(500);
    p.engine.seek(10);
    expect(outgoing.paused).toBe(true);
    expect(outgoing.getAttribute("src")).toBeNull();
    expect(incoming.volume).toBe(0.5);
    expect(incoming.currentTime).toBe(10);
    expect(p.engine.getTime()).toBe(10);
  });

  it.each(["chromium", "webkitgtk"] as const)(
    "a failing play of the incoming track disables it for this track; a seek enables it again, with the URL resolved afresh (%s)",
    async (browser) => {
      const p = await fading(5, { browser });
      p.world.fail("http://127.0.0.1/s/b", "http-error");
      p.cur().at(45);
      await settle();
      p.cur().at(56);
      await settle();
      expect(p.current()).toBe("a");
      p.cur().at(57);
      await settle();
      expect(p.standby().playCalls).toBe(1);
      expect(p.engine.cachedUrl("b")).toBeUndefined();
      p.world.mend("http://127.0.0.1/s/b");
      p.engine.seek(56);
      p.cur().at(56.2);
      await settle();
      p.cur().at(56.5);
      await settle();
      expect(p.current()).toBe("b");
      expect(p.resolved.filter((id) => id === "b")).toHaveLength(2);
      expect(p.s().notice).toBeNull();
    },
  );
});

describe("volume and mute", () => {
  it("stores the volume, follows the mute flag, and a volume above 0 unmutes", async () => {
    const p = setup();
    p.engine.setVolume(1.7);
    expect(p.s().volume).toBe(1);
    p.engine.setVolume(0.4);
    expect([p.cur().volume, p.storage.getItem("sonvex-volume")]).toEqual([0.4, "0.4"]);
    p.engine.toggleMute();
    expect(p.s().isMuted).toBe(true);
    p.engine.setVolume(0.6);
    expect(p.s()).toMatchObject({ isMuted: false, volume: 0.6 });
  });

  it("starts from the stored volume, clamped; a bad value gives 1", () => {
    for (const [stored, want] of [
      ["0.25", 0.25],
      ["7", 1],
      ["-1", 0],
      ["loud", 1],
    ] as const) {
      const storage = new MemoryStorage();
      storage.setItem("sonvex-volume", stored);
      const p = setup({ storage });
      expect([stored, p.s().volume, p.elements[0].volume]).toEqual([stored, want, want]);
    }
  });
});

describe("notices", () => {
  it("show for 5,000 ms; a new one restarts the time", async () => {
    const p = setup();
    p.engine.showNotice("one");
    await vi.advanceTimersByTimeAsync(4000);
    p.engine.showNotice("two");
    await vi.advanceTimersByTimeAsync(4000);
    expect(p.s().notice).toBe("two");
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.s().notice).toBeNull();
  });
});

describe("a sign-out or another user", () => {
  it("ends the listening: nothing plays, the queue and URLs go, the playback sessions are cleared", async () => {
    const p = setup({ deferred: ["c"] });
    p.engine.playTracks([track("a"), track("b"), track("c")], 1);
    await settle();
    p.engine.setSleepTimer(15);
    p.engine.setUser("user-b");
    expect(p.s()).toMatchObject({ queue: [], currentIndex: null, isPlaying: false, currentSignedUrl: null, sleepTimerSet: null });
    expect(p.elements.map((e) => [e.paused, e.getAttribute("src")])).toEqual([
      [true, null],
      [true, null],
    ]);
    expect(p.cleared()).toBe(1);
    // A resolution started for the previous user is not kept.
    p.waiting.get("c")!.resolve("http://127.0.0.1/s/c");
    await settle();
    expect(p.engine.cachedUrl("c")).toBeUndefined();
    expect(p.engine.cachedUrl("b")).toBeUndefined();
    // Each user has a list of recent plays of their own.
    expect(readRecentlyPlayed("user-a", p.storage).map((t) => t.id)).toEqual(["b"]);
    expect(readRecentlyPlayed("user-b", p.storage)).toEqual([]);
    expect(p.storage.getItem(recentKey("user-b"))).toBeNull();
    // The same user again is no change.
    p.engine.setUser("user-b");
    expect(p.cleared()).toBe(1);
  });
});
