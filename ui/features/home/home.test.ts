import { describe, expect, it } from "vitest";
import { greetingFor, homeSections } from "./home";

describe("the greeting", () => {
  it("follows the local hour and the profile's names", () => {
    const named = { display_name: "Ana", username: "ana_b" };
    const cases: [number, { display_name: string | null; username: string | null } | null, string][] = [
      [0, named, "Good morning, Ana"],
      [11, named, "Good morning, Ana"],
      [12, named, "Good afternoon, Ana"],
      [17, named, "Good afternoon, Ana"],
      [18, named, "Good evening, Ana"],
      [23, { display_name: null, username: "ana_b" }, "Good evening, ana_b"],
      [9, { display_name: "", username: "" }, "Good morning, there"],
      [9, null, "Good morning, there"],
    ];
    for (const [hour, profile, text] of cases) expect([hour, greetingFor(hour, profile)]).toEqual([hour, text]);
  });
});

describe("the sections", () => {
  const played = (n: number) =>
    Array.from({ length: n }, (_, i) => ({
      id: `t${i}`,
      title: null,
      artist: null,
      storage_path: "u/x.mp3",
      encryption_version: null,
      web_storage_path: null,
      format: null,
      duration: null,
      cover_art_url: null,
    }));

  it("show recent plays together with the empty-library invitation", () => {
    const s = homeSections({ tracks: [], playlists: [] }, played(3));
    expect(s).toMatchObject({ playlists: false, tracks: false, empty: true });
    expect(s.recent).toHaveLength(3);
  });

  it("use the first ten recent plays and drop the invitation once anything is there", () => {
    const s = homeSections({ tracks: [], playlists: [{ id: "p", name: "Mix", cover_art_path: null }] }, played(14));
    expect(s.recent.map((t) => t.id)).toEqual(played(10).map((t) => t.id));
    expect(s).toMatchObject({ playlists: true, tracks: false, empty: false });
  });
});
