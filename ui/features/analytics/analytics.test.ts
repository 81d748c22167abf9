import { describe, expect, it } from "vitest";
import { barPercent, dateText, listenersText, loadOverview, playsText, tokenText } from "./analytics";

describe("the track bars", () => {
  it("are measured against the most played track", () => {
    const tracks = [{ play_count: 8 }, { play_count: 2 }, { play_count: 0 }];
    expect(tracks.map((t) => barPercent(t.play_count, tracks))).toEqual([100, 25, 0]);
  });

  it("are all empty when nothing was played (the divisor is 1)", () => {
    const tracks = [{ play_count: 0 }, { play_count: 0 }];
    expect(tracks.map((t) => barPercent(t.play_count, tracks))).toEqual([0, 0]);
  });
});

describe("the texts", () => {
  it.each([
    [1, 0, "1 listener"],
    [2, 0, "2 listeners"],
    [3, 2, "3 listeners · 2 feedback"],
    [0, 1, "0 listeners · 1 feedback"],
  ])("%s listeners and %s feedback read %j", (l, f, text) => {
    expect(listenersText(l, f)).toBe(text);
  });

  it("counts plays, shortens tokens and writes days as short month and day", () => {
    expect([playsText(1), playsText(0), playsText(7)]).toEqual(["1 play", "0 plays", "7 plays"]);
    expect(tokenText("abcdefghijklmnopqrstuvwxyz012345")).toBe("abcdefghijkl…");
    expect(dateText("2026-03-05", "en-US")).toBe("Mar 5");
    expect(dateText("2026-12-31", "en-US")).toBe("Dec 31");
  });
});

describe("loading the overview", () => {
  it.each([
    ["a failure answer", async () => new Response('{"error":"x"}', { status: 500 }), false],
    ["an unreachable server", async () => Promise.reject(new TypeError("Failed to fetch")), false],
    ["a body that is not an overview", async () => new Response("{}", { status: 200 }), false],
    ["an overview", async () => new Response(JSON.stringify({ totalPlays: 0, uniqueListeners: 0, totalComments: 0, playsByDay: [], trackStats: [], topShares: [] })), true],
  ])("%s", async (_what, fetcher, ok) => {
    expect((await loadOverview(fetcher as typeof fetch)).ok).toBe(ok);
  });
});
