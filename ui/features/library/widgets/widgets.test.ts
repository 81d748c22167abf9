import { describe, expect, it } from "vitest";
import { downloadExtension, formatAge, formatDuration, formatFileSize } from "./format";
import { placeMenu } from "./menu-placement";
import { trackInfoLines } from "./track-info";
import { coverUrl, isEncryptedTrack, toPlayerTrack, webPlayablePath } from "./track-rules";

describe("the encryption rule", () => {
  it.each([
    ["a version", { encryption_version: 1, storage_path: "u/a.mp3", web_storage_path: null }, true, null],
    ["a .svxe path without a version", { encryption_version: null, storage_path: "u/a.svxe", web_storage_path: "u/web/a.mp3" }, true, "u/web/a.mp3"],
    ["an empty web copy path", { encryption_version: 1, storage_path: "u/a.svxe", web_storage_path: "" }, true, null],
    ["a plain track", { storage_path: "u/a.flac", web_storage_path: "u/web/x" }, false, "u/a.flac"],
  ])("%s", (_what, t, encrypted, playable) => {
    expect([isEncryptedTrack(t), webPlayablePath(t)]).toEqual([encrypted, playable]);
  });
});

describe("formats", () => {
  it.each([
    [187, "3:07"],
    [59, "0:59"],
    [0, ""],
    [null, ""],
  ])("duration %s reads %j", (s, want) => expect(formatDuration(s)).toBe(want));

  it.each([
    [1_048_576, "1.0 MB"],
    [1_048_575, "1024 KB"],
    [2_500_000, "2.4 MB"],
    [512, "1 KB"],
    [0, ""],
    [undefined, ""],
  ])("file size %s reads %j", (b, want) => expect(formatFileSize(b)).toBe(want));

  it.each([
    [0, "Today"],
    [1, "Yesterday"],
    [29, "29d ago"],
    [45, "1mo ago"],
    [61, "2mo ago"],
  ])("a row %i days old reads %s", (days, want) => {
    const now = Date.UTC(2026, 2, 1, 12);
    expect(formatAge(new Date(now - days * 86_400_000 - 1000).toISOString(), now)).toBe(want);
  });

  it("the extension of a download name", () => {
    expect([downloadExtension("MPEG"), downloadExtension("FLAC"), downloadExtension(null)]).toEqual(["mp3", "flac", "mp3"]);
  });
});

describe("a row as a queue item", () => {
  it("copies its fields and builds the cover URL", () => {
    const t = toPlayerTrack({ id: "t", title: "A", artist: null, storage_path: "u/t.mp3", format: "MP3", duration: 12, cover_art_path: "u/t.jpg" });
    expect(t).toEqual({
      id: "t",
      title: "A",
      artist: null,
      storage_path: "u/t.mp3",
      format: "MP3",
      duration: 12,
      encryption_version: null,
      web_storage_path: null,
      cover_art_url: `${process.env.SONVEX_BACKEND_URL ?? ""}/storage/v1/object/public/covers/u/t.jpg`,
    });
    expect(coverUrl(null)).toBeNull();
    expect(coverUrl("")).toBeNull();
  });
});

describe("the context menu's place", () => {
  const W = 1000;
  const H = 800;
  it.each([
    ["at the pointer where it fits", { x: 100, y: 100 }, { left: 100, top: 100 }],
    ["to the left near the right edge", { x: 950, y: 100 }, { left: 750, top: 100 }],
    ["upwards near the bottom", { x: 100, y: 700 }, { left: 100, top: 400 }],
    ["above the player bar (B = 720)", { x: 100, y: 600, B: 720 }, { left: 100, top: 300 }],
    ["never less than 8 pixels inside", { x: 150, y: 250, w: 990 }, { left: 8, top: 250 }],
  ])("%s", (_what, o, want) => {
    const p = placeMenu({ w: 200, h: 300, W, B: H, ...o });
    expect({ left: p.left, top: p.top }).toEqual(want);
    const B = "B" in o ? o.B! : H;
    expect(p.maxHeight).toBe(B - 16);
    expect(p.top + Math.min(300, B - 16)).toBeLessThanOrEqual(B - 8);
  });
});

describe("the track info panel", () => {
  it("lists the known fields in order, the file name made from the title when absent", () => {
    const lines = trackInfoLines({ title: "Song", artist: "Ann", format: "MPEG", file_size: 1_048_576, bitrate: 320, duration: 187, bpm: 0 });
    expect(lines).toEqual([
      { label: "Filename", value: "Song.mp3" },
      { label: "Title", value: "Song" },
      { label: "Artist", value: "Ann" },
      { label: "Format", value: "MP3" },
      { label: "File size", value: "1.0 MB" },
      { label: "Bitrate", value: "320 kbps", tone: "green" },
      { label: "Duration", value: "3:07" },
      { label: "BPM", value: "0" },
    ]);
    expect(trackInfoLines({ bitrate: 127 })[0]).toEqual({ label: "Bitrate", value: "127 kbps", tone: "red" });
    expect(trackInfoLines({ bitrate: 255 })[0].tone).toBe("yellow");
  });
});
