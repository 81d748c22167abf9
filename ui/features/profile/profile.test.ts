import { describe, expect, it } from "vitest";
import { hoursText, initialOf, savedLine, shownName, topTrackQueue } from "./profile";

describe("the own profile's texts", () => {
  it.each([
    ["  Alice A ", "alice", "Alice A"],
    ["   ", "alice", "@alice"],
    [null, null, "Your profile"],
  ])("shows %j / %j as %j", (display, username, shown) => {
    expect(shownName(display, username)).toBe(shown);
  });

  it("takes the initial from the username, else the display name, else ?", () => {
    expect(initialOf("bob", "Zed")).toBe("B");
    expect(initialOf(null, "  zed")).toBe("Z");
    expect(initialOf(null, " ")).toBe("?");
  });

  it.each([
    [2.5, "2.5"],
    [3, "3"],
    [0, "0"],
    [1.25, "1.3"],
  ])("%s hours read %s", (h, text) => {
    expect(hoursText(h)).toBe(text);
  });

  it("counts the people who saved the featured track, singular only for one", () => {
    expect(savedLine(1)).toBe("★ 1 person saved your featured track");
    expect(savedLine(undefined)).toBe("★ 0 people saved your featured track");
    expect(savedLine(4)).toBe("★ 4 people saved your featured track");
  });
});

describe("a pressed top track", () => {
  const list = ["a", "b", "c"].map((id, i) => ({ id, title: id, cover_url: null, play_count: 9 - i }));
  const row = (id: string) => ({ id, title: id.toUpperCase(), storage_path: `u/${id}.mp3`, cover_art_path: `u/${id}.jpg` });

  it("queues the period's list in its order, skipping tracks no longer readable, from the pressed one", () => {
    const q = topTrackQueue(list, [row("c"), row("a")], "c");
    expect(q?.tracks.map((t) => t.id)).toEqual(["a", "c"]);
    expect(q?.index).toBe(1);
    expect(q?.tracks[1].cover_art_url).toMatch(/\/storage\/v1\/object\/public\/covers\/u\/c\.jpg$/);
  });

  it("plays nothing when the pressed track is not readable", () => {
    expect(topTrackQueue(list, [row("a")], "b")).toBeNull();
  });
});
