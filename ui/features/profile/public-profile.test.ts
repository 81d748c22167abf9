import { describe, expect, it, vi } from "vitest";
import { durationText, loadPublicProfile, memberSinceUS, PreviewGroup } from "./public-profile";

describe("loading a public profile", () => {
  const answer = (status: number, body: unknown) => async () => new Response(JSON.stringify(body), { status });
  it.each([
    ["a 404", answer(404, { error: "User not found." }), "notFound"],
    ["an answer without found", answer(200, { username: "x" }), "notFound"],
    ["a server failure", answer(500, { error: "x" }), "error"],
    ["an unreachable server", async () => Promise.reject(new TypeError("Failed to fetch")), "error"],
    ["a profile", answer(200, { found: true, username: "ana", is_public: true }), "profile"],
  ])("%s reads as %s", async (_what, fetcher, kind) => {
    expect((await loadPublicProfile("ana", fetcher as typeof fetch)).kind).toBe(kind);
  });

  it("asks for the username URL-encoded", async () => {
    const fetcher = vi.fn(async () => new Response("{}", { status: 404 }));
    await loadPublicProfile("a b", fetcher as unknown as typeof fetch);
    expect(fetcher).toHaveBeenCalledWith("/api/public-profile/a%20b");
  });
});

describe("the public profile's texts", () => {
  it.each([
    [65, "1:05"],
    [600, "10:00"],
    [0, ""],
    [null, ""],
  ])("a track of %s seconds shows %j", (s, text) => {
    expect(durationText(s)).toBe(text);
  });

  it("writes the membership in United States English, none without a date", () => {
    expect(memberSinceUS("2024-03-15T12:00:00Z")).toBe("Member since March 2024");
    expect(memberSinceUS("")).toBeNull();
  });
});

class FakeMedia {
  paused = true;
  src = "";
  played: string[] = [];
  pause = () => void (this.paused = true);
  play = async () => {
    this.paused = false;
    this.played.push(this.src);
  };
  removeAttribute = (name: string) => void (name === "src" && (this.src = ""));
  load = () => {};
}

describe("the previews of a page", () => {
  it("play one at a time, announce each start, stop all on demand and let go at the end", async () => {
    const announce = vi.fn();
    const g = new PreviewGroup(announce);
    const featured = new FakeMedia();
    const list = new FakeMedia();
    await g.play(featured, "u1");
    await g.play(list, "u2");
    expect([featured.paused, list.paused]).toEqual([true, false]);
    expect(announce).toHaveBeenCalledTimes(2);
    await g.play(list, "u3");
    expect(list.played).toEqual(["u2", "u3"]);
    g.stopAll();
    expect([featured.paused, list.paused]).toEqual([true, true]);
    await g.play(featured, "u1");
    g.release();
    expect([featured.paused, featured.src, list.src]).toEqual([true, "", ""]);
  });
});
