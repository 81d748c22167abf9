import { describe, expect, it } from "vitest";
import {
  canEditPlaylist,
  editorCoverError,
  matchingTracks,
  newMemory,
  pageCoverError,
  playableRows,
  reorder,
  shownList,
  tintBackground,
  tintColour,
  toItems,
  trackCountText,
  type PlaylistCard,
} from "./logic";

const card = (id: string, name = id): PlaylistCard => ({ id, name, created_at: "2026-01-01T00:00:00.000Z", cover_art_path: null, track_count: 0 });

describe("the list shown over a loaded answer", () => {
  it("keeps a new playlist first until an answer has it, never shows a removed one, and lays edits over", () => {
    const memory = newMemory();
    memory.created.set("new", card("new"));
    memory.removed.add("gone");
    memory.edited.set("b", { name: "Renamed", cover_art_path: "u/c.png" });
    // An older cached answer: without the new one, with the removed one.
    const stale = shownList([card("gone"), card("b")], memory);
    expect(stale.map((c) => [c.id, c.name])).toEqual([
      ["new", "new"],
      ["b", "Renamed"],
    ]);
    expect(stale[1].cover_art_path).toBe("u/c.png");
    // A fresh answer holds the new one: it leaves the memory and takes the answer's place.
    const fresh = shownList([card("new", "From server"), card("b")], memory);
    expect(fresh.map((c) => c.id)).toEqual(["new", "b"]);
    expect(memory.created.size).toBe(0);
    expect(fresh[0].name).toBe("From server");
  });

  it("words the counts", () => {
    expect([0, 1, 2].map(trackCountText)).toEqual(["0 tracks", "1 track", "2 tracks"]);
  });
});

describe("covers", () => {
  const MB8 = 8_388_608;
  const TYPES = "Covers can be JPEG, PNG, WebP or GIF pictures.";
  type Row = [string, { type: string; size: number }, string | null, string | null];
  it.each([
    ["an image of exactly 8 MB", { type: "image/png", size: MB8 }, null, null],
    ["one byte more", { type: "image/png", size: MB8 + 1 }, "Image too large. Max 8 MB.", "Image too large. Max 8 MB."],
    // The editor checks the type first, the playlist page the size.
    ["9 MB that is not an image", { type: "text/plain", size: 9 * 1024 * 1024 }, "Cover must be an image.", "Image too large. Max 8 MB."],
    ["a small text file", { type: "text/plain", size: 10 }, "Cover must be an image.", "Must be an image file."],
    // The types the bucket "covers" takes, and pictures of others.
    ...["image/jpeg", "image/png", "image/webp", "image/gif"].map((type): Row => [`a picture of ${type}`, { type, size: 10 }, null, null]),
    ...["image/bmp", "image/svg+xml", "image/tiff", "image/heic", "image/avif"].map((type): Row => [`a picture of ${type}`, { type, size: 10 }, TYPES, TYPES]),
  ] as Row[])("%s", (_what, file, editor, page) => {
    expect([editorCoverError(file), pageCoverError(file)]).toEqual([editor, page]);
  });
});

describe("the tracks a dialog offers", () => {
  const tracks = [
    { title: "Blue Monday", artist: "New Order" },
    { title: "Bluebird", artist: null },
    { title: null, artist: "Blue Man" },
  ];
  it.each([
    ["", 3],
    ["blue", 3],
    ["BLUE ", 2],
    ["order", 1],
    ["xyz", 0],
  ])("%j matches %i", (q, n) => expect(matchingTracks(tracks, q)).toHaveLength(n));
});

describe("who edits a playlist", () => {
  it.each([
    ["the owner", true, null, true],
    ["a collaborator with the editor role", false, { role: "editor" }, true],
    ["a collaborator whose row has no role", false, { role: null }, true],
    ["a viewer", false, { role: "viewer" }, false],
    ["a member without a collaborator row", false, null, false],
  ])("%s", (_what, isOwner, row, want) => expect(canEditPlaylist(isOwner as boolean, row as { role: string | null } | null)).toBe(want));
});

describe("playing a playlist", () => {
  it("skips the rows whose track the tracks' access rules hide", () => {
    const t = (id: string) => ({ id, title: id, artist: null, storage_path: `u/${id}.mp3`, encryption_version: null, web_storage_path: null, format: "MP3", duration: 1, cover_art_path: null });
    const tracks = playableRows([{ tracks: t("a") }, { tracks: null }, { tracks: t("c") }]);
    expect(tracks.map((x) => x.id)).toEqual(["a", "c"]);
  });
});

describe("a playlist's items", () => {
  it("carry the playlist's owner and date, and count a .svxe file as encrypted with no web copy", () => {
    const [mine, theirs] = toItems(
      [
        { playlist_track_id: "i1", sort_position: 0, track_id: "t1", title: "A", artist: null, album: null, duration: 60, format: "MP3", bitrate: 320, file_size: 1, storage_path: "o/t1.svxe", cover_art_path: null },
        { playlist_track_id: "i2", sort_position: 1, track_id: "t2", track_user_id: "other", title: "B", artist: null, album: null, duration: 60, format: "MP3", bitrate: 320, file_size: 1, storage_path: "x/t2.mp3", cover_art_path: null, year: 1999 },
      ],
      { user_id: "owner", created_at: "2026-02-03T00:00:00.000Z" },
    );
    expect(mine).toMatchObject({ id: "i1", position: 0, track_id: "t1", created_at: "2026-02-03T00:00:00.000Z" });
    expect(mine.tracks).toMatchObject({ user_id: "owner", encryption_version: 1, web_storage_path: null, year: null, original_filename: null });
    expect(theirs.tracks).toMatchObject({ user_id: "other", encryption_version: null, year: 1999 });
  });
});

describe("a reorder", () => {
  it.each([
    // The first of three onto the third: order 2, 3, 1; the highlight on the third goes to the second.
    ["first onto third, highlight on third", 0, 2, 2, [2, 3, 1], 1],
    ["the highlighted row itself goes to the target", 0, 2, 0, [2, 3, 1], 2],
    ["from after the highlight to before it", 2, 0, 1, [3, 1, 2], 2],
    ["not across the highlight", 1, 2, 0, [1, 3, 2], 0],
    ["no highlight", 2, 0, null, [3, 1, 2], null],
  ])("%s", (_what, from, to, h, items, want) => {
    expect(reorder([1, 2, 3], from, to, h)).toEqual({ items, highlight: want });
  });
});

describe("the cover's glow", () => {
  // Expected values worked by hand with the standard HSV conversion.
  it.each([
    ["a saturated colour is kept", [200, 50, 50], [200, 50, 50]],
    ["grey stays grey, brightened to 0.55", [100, 100, 100], [140, 140, 140]],
    ["a dark red is brightened", [20, 10, 10], [140, 70, 70]],
    ["a faint tint below 0.08 is left alone", [200, 190, 190], [200, 190, 190]],
    ["a weak tint is raised to 0.45", [200, 160, 160], [200, 110, 110]],
    ["a bright green is dimmed to 0.85", [0, 255, 0], [0, 217, 0]],
    ["blue's hue", [40, 80, 200], [40, 80, 200]],
  ])("%s", (_what, rgb, want) => expect(tintColour(rgb[0], rgb[1], rgb[2])).toEqual(want));

  it("is drawn as the gradient of the page", () => {
    expect(tintBackground([1, 2, 3])).toBe("radial-gradient(60% 50% at 30% 0%, rgba(1, 2, 3, 0.30) 0%, rgba(1, 2, 3, 0.10) 45%, transparent 75%)");
  });
});
