import { describe, expect, it } from "vitest";
import {
  crossfadeIncoming,
  crossfadeSteps,
  crossfadeWatch,
  endOfTrack,
  nextRepeat,
  nextShufflePosition,
  playNext,
  previous,
  removeFromQueue,
  reorderQueue,
  shuffled,
  sleepFadeGain,
  UrlCache,
  withRecentlyPlayed,
} from "./queue";
import type { PlayerTrack } from "./types";

const track = (id: string): PlayerTrack => ({
  id,
  title: id,
  artist: null,
  storage_path: `u/${id}.mp3`,
  encryption_version: null,
  web_storage_path: null,
  format: "mp3",
  duration: 10,
  cover_art_url: null,
});
const tracks = (...ids: string[]) => ids.map(track);
const ids = (q: PlayerTrack[]) => q.map((t) => t.id);
// The tracks a shuffle order names.
const named = (q: PlayerTrack[], order: number[]) => order.map((p) => q[p].id);

// A fixed "random" sequence for reproducible shuffles.
function seq(...values: number[]) {
  let i = 0;
  return () => values[i++ % values.length];
}

describe("the shuffle order", () => {
  it("is a permutation, every order reachable", () => {
    const seen = new Set<string>();
    let x = 1;
    const lcg = () => ((x = (x * 48271) % 2147483647) / 2147483647);
    for (let i = 0; i < 600; i++) seen.add(shuffled([0, 1, 2], lcg).join(""));
    expect([...seen].sort()).toEqual(["012", "021", "102", "120", "201", "210"]);
  });

  it("refills with every position but the current one when empty", () => {
    const r = nextShufflePosition([], 4, 2, seq(0));
    expect([r.position, ...r.order].sort()).toEqual([0, 1, 3]);
    expect(r.order).toHaveLength(2);
  });

  it("takes the first of the order", () => {
    expect(nextShufflePosition([3, 1], 5, 0, Math.random)).toEqual({ position: 3, order: [1] });
  });

  it("with one track, plays it again (position 0)", () => {
    expect(nextShufflePosition([], 1, 0, Math.random)).toEqual({ position: 0, order: [] });
  });
});

describe("queue edits", () => {
  it("removing a track before the current one keeps the same track current", () => {
    const q = tracks("a", "b", "c", "d");
    const r = removeFromQueue({ queue: q, currentIndex: 2, shuffleOrder: [3, 0] }, 1);
    expect(ids(r.queue)).toEqual(["a", "c", "d"]);
    expect(r.queue[r.currentIndex!].id).toBe("c");
    expect(named(r.queue, r.shuffleOrder)).toEqual(["d", "a"]);
    expect(r.removedCurrent).toBe(false);
  });

  it("removing the current track leaves no current position", () => {
    const r = removeFromQueue({ queue: tracks("a", "b"), currentIndex: 1, shuffleOrder: [0] }, 1);
    expect(r).toMatchObject({ currentIndex: null, removedCurrent: true, shuffleOrder: [0] });
  });

  it.each([
    // from, to, queue after, current before -> after
    [0, 3, ["b", "c", "d", "a", "e"], 2, 1],
    [4, 1, ["a", "e", "b", "c", "d"], 2, 3],
    [2, 0, ["c", "a", "b", "d", "e"], 2, 0],
    [3, 4, ["a", "b", "c", "e", "d"], 2, 2],
  ])("a move from %i to %i keeps the current track and what the shuffle order names", (from, to, after, cur, curAfter) => {
    const q = tracks("a", "b", "c", "d", "e");
    const order = [4, 0, 3, 1];
    const r = reorderQueue({ queue: q, currentIndex: cur, shuffleOrder: order }, from, to);
    expect(ids(r.queue)).toEqual(after);
    expect(r.currentIndex).toBe(curAfter);
    expect(r.queue[r.currentIndex!].id).toBe(q[cur].id);
    expect(named(r.queue, r.shuffleOrder)).toEqual(named(q, order));
  });

  it("a move to the same place changes nothing", () => {
    const s = { queue: tracks("a", "b"), currentIndex: 0, shuffleOrder: [1] };
    expect(reorderQueue(s, 1, 1)).toBe(s);
  });

  it("Play next in shuffle mode plays next; the order still names its tracks", () => {
    const q = tracks("a", "b", "c", "d");
    const order = [3, 0, 1];
    const r = playNext({ queue: q, currentIndex: 2, shuffleOrder: order }, track("n"), true);
    expect(ids(r.queue)).toEqual(["a", "b", "c", "n", "d"]);
    expect(named(r.queue, r.shuffleOrder)).toEqual(["n", "d", "a", "b"]);
    expect(nextShufflePosition(r.shuffleOrder, r.queue.length, r.currentIndex, Math.random).position).toBe(3);
  });

  it("Play next outside shuffle mode goes right after the current track, first when none is current", () => {
    const r = playNext({ queue: tracks("a", "b", "c"), currentIndex: 0, shuffleOrder: [1, 2] }, track("n"), false);
    expect(ids(r.queue)).toEqual(["a", "n", "b", "c"]);
    expect(named(r.queue, r.shuffleOrder)).toEqual(["b", "c"]);
    const none = playNext({ queue: tracks("a"), currentIndex: null, shuffleOrder: [] }, track("n"), false);
    expect(ids(none.queue)).toEqual(["n", "a"]);
  });
});

describe("what the end of a track leads to", () => {
  const base = { stopAtEnd: false, repeat: "off" as const, shuffle: false, current: 0, length: 3 };
  it.each([
    ["the sleep setting at the end of the track", { stopAtEnd: true, repeat: "one" as const }, { kind: "stop-for-sleep" }],
    ["repeat one", { repeat: "one" as const, shuffle: true }, { kind: "restart" }],
    ["shuffle, even with repeat off at the last position", { shuffle: true, current: 2 }, { kind: "shuffle" }],
    ["a later position", {}, { kind: "play", index: 1, autoAdvance: true }],
    ["the last position, repeat all", { current: 2, repeat: "all" as const }, { kind: "play", index: 0, autoAdvance: false }],
    ["the last position, repeat off", { current: 2 }, { kind: "stop" }],
  ])("%s", (_what, o, want) => {
    expect(endOfTrack({ ...base, ...o })).toEqual(want);
  });
});

describe("previous", () => {
  it.each([
    ["2 s into position 4", { current: 4, time: 2 }, { kind: "play", index: 3 }],
    ["4 s into position 4", { current: 4, time: 4 }, { kind: "restart" }],
    ["exactly 3 s in", { current: 4, time: 3 }, { kind: "play", index: 3 }],
    ["at position 0", { current: 0, time: 0.5 }, { kind: "restart" }],
    ["after a cancelled load", { current: 4, time: 9, loadCancelled: true }, { kind: "replay-current" }],
  ])("%s", (_what, o, want) => {
    expect(previous({ loadCancelled: false, ...o })).toEqual(want);
  });
});

describe("the crossfade", () => {
  it.each([
    ["the next position", { current: 1 }, 2],
    ["none after the last with repeat off", { current: 3 }, null],
    ["position 0 after the last with repeat all", { current: 3, repeat: "all" as const }, 0],
    ["none for a queue of one with repeat all", { current: 0, length: 1, repeat: "all" as const }, null],
    ["the first of the shuffle order", { shuffle: true, shuffleOrder: [2, 0] }, 2],
    ["none from an empty shuffle order", { shuffle: true, shuffleOrder: [] }, null],
    ["never the current position", { shuffle: true, shuffleOrder: [1], current: 1 }, null],
  ])("brings in %s", (_what, o, want) => {
    expect(crossfadeIncoming({ shuffle: false, shuffleOrder: [], current: 0, length: 4, repeat: "off", ...o })).toBe(want);
  });

  it.each([
    [8, 30, "none"],
    [8, 23, "prefetch"],
    [8, 8.0001, "prefetch"],
    [8, 8, "start"],
    [8, 0.2, "start"],
    [8, 0, "none"],
    [8, NaN, "none"],
    [0, 3, "none"],
  ])("F = %s with %s s left: %s", (F, remaining, want) => {
    expect(crossfadeWatch(F, remaining)).toBe(want);
  });

  it.each([
    ["8 s with 5 s left", 8, 5, 100],
    ["1 s with 0.3 s left", 1, 0.3, 10],
    ["3 s with 10 s left", 3, 10, 60],
    ["4 s, the time left unknown", 4, NaN, 80],
    ["halves round up", 1, 0.525, 11],
  ])("%s runs %i steps", (_what, F, d, steps) => {
    expect(crossfadeSteps(F, d)).toBe(steps);
  });
});

describe("the sleep fade", () => {
  it("fades the last 10 seconds in steps of 0.1", () => {
    expect([11, 10, 9, 5, 1, 0].map(sleepFadeGain)).toEqual([null, 1, 0.9, 0.5, 0.1, null]);
  });
});

describe("the recently played list", () => {
  it("holds one entry per id, newest first, at most 10", () => {
    let list: PlayerTrack[] = [];
    for (const id of ["a", "b", "c", "a", ...Array.from({ length: 12 }, (_, i) => `t${i}`), "t5"]) list = withRecentlyPlayed(list, track(id));
    expect(ids(list)).toEqual(["t5", "t11", "t10", "t9", "t8", "t7", "t6", "t4", "t3", "t2"]);
    expect(new Set(ids(list)).size).toBe(list.length);
  });
});

describe("repeat", () => {
  it("cycles off, all, one", () => {
    expect([nextRepeat("off"), nextRepeat("all"), nextRepeat("one")]).toEqual(["all", "one", "off"]);
  });
});

describe("the URL cache", () => {
  it("reuses an entry of exactly 3,000,000 ms and resolves one older again", () => {
    let now = 1_000;
    const cache = new UrlCache(() => now);
    cache.set("t", "http://x");
    now += 3_000_000;
    expect(cache.get("t")).toBe("http://x");
    now += 1;
    expect(cache.get("t")).toBeUndefined();
    now -= 1;
    expect(cache.get("t")).toBeUndefined();
  });
});
