import { describe, expect, it } from "vitest";
import {
  bpmInput,
  commentAge,
  commentPosition,
  commentVia,
  coverObjectPath,
  downloadFileName,
  encryptedNotice,
  saveBody,
  versionFacts,
  versionObjectPath,
  yearInput,
  type TrackRow,
} from "./track";

const row = (over: Partial<TrackRow> = {}): TrackRow => ({
  id: "t1",
  title: "Song",
  artist: null,
  album: null,
  year: null,
  bpm: null,
  format: "MP3",
  duration: null,
  bitrate: null,
  file_size: null,
  storage_path: "u1/t1.mp3",
  encryption_version: null,
  web_storage_path: null,
  cover_art_path: null,
  is_public: false,
  created_at: "2024-01-01T00:00:00Z",
  ...over,
});

describe("the editor's fields", () => {
  it("keep only digits, four for a year and three for a BPM", () => {
    expect(yearInput("20a24x")).toBe("2024");
    expect(yearInput("20245")).toBe("2024");
    expect(bpmInput("1a2b8c9")).toBe("128");
    expect(yearInput("abc")).toBe("");
  });

  it("send numbers only when given, and the cover only when asked", () => {
    const f = { title: " Río ", artist: "", album: "A", year: "", bpm: "" };
    expect(saveBody(f, "u/c.jpg", false)).toEqual({ title: " Río ", artist: "", album: "A" });
    expect(saveBody({ ...f, year: "0999", bpm: "120" }, null, true)).toEqual({ title: " Río ", artist: "", album: "A", year: 999, bpm: 120, cover_art_path: null });
  });
});

describe("object names", () => {
  it("of a cover take the file's last extension in lower case, jpg when empty, and a nonce: each picture is a new object", () => {
    const cases: [string, string][] = [
      ["Photo.PNG", "u/t-n1.png"],
      ["archive.tar.JPG", "u/t-n1.jpg"],
      ["NODOT", "u/t-n1.nodot"],
      ["trailing.", "u/t-n1.jpg"],
    ];
    for (const [name, path] of cases) expect([name, coverObjectPath("u", "t", name, "n1")]).toEqual([name, path]);
    expect(coverObjectPath("u", "t", "b.jpg", "n2")).not.toBe(coverObjectPath("u", "t", "a.jpg", "n1"));
  });

  it("of a version carry the time in milliseconds, mp3 when the extension is empty", () => {
    expect(versionObjectPath("u", "t", "Take 2.FLAC", 1700000000123)).toBe("u/t_v1700000000123.flac");
    expect(versionObjectPath("u", "t", "take.", 5)).toBe("u/t_v5.mp3");
  });

  it("of a download follow the playable file and the title field", () => {
    expect(downloadFileName(row(), "New name")).toBe("New name.mp3");
    expect(downloadFileName(row({ title: null, storage_path: "u1/t1" }), "")).toBe("track.mp3");
    expect(downloadFileName(row({ title: "Enc", storage_path: "u1/t1.svxe", encryption_version: 1, web_storage_path: "u1/web/t1.m4a" }), "")).toBe("Enc.m4a");
  });
});

describe("a new version's facts", () => {
  it("come from its tags, or from the extension when they cannot be read", () => {
    expect(versionFacts({ container: "MPEG", duration: 180.6, bitrate: 191_600 }, "mp3")).toEqual({ duration: 181, bitrate: 192, format: "MP3" });
    expect(versionFacts({ container: "flac", duration: 10.4, bitrate: 900_400 }, "flac")).toEqual({ duration: 10, bitrate: 900, format: "FLAC" });
    expect(versionFacts({ duration: 3 }, "wav")).toEqual({ duration: 3, bitrate: 0, format: "WAV" });
    expect(versionFacts(null, "m4a")).toEqual({ duration: 0, bitrate: 0, format: "M4A" });
  });
});

describe("the encrypted notice", () => {
  it("says what the web copy allows", () => {
    expect(encryptedNotice(row())).toBeNull();
    expect(encryptedNotice(row({ storage_path: "u1/t1.svxe" }))).toBe(
      "This track is end-to-end encrypted. Open Sonvex on iOS to play, download or enable web playback. Title, artist and cover art aren't encrypted and can be edited here.",
    );
    expect(encryptedNotice(row({ encryption_version: 1, web_storage_path: "u1/web/t1.mp3" }))).toBe(
      "This track is end-to-end encrypted. Web playback is on, so the web copy can be played and downloaded here. Title, artist and cover art aren't encrypted and can be edited here.",
    );
  });
});

describe("a comment", () => {
  const now = Date.parse("2024-05-10T12:00:00Z");
  it("reads its age in minutes, hours and days", () => {
    const ago = (ms: number) => commentAge(new Date(now - ms).toISOString(), now);
    const cases: [number, string][] = [
      [59_999, "just now"],
      [60_000, "1m ago"],
      [59 * 60_000 + 59_000, "59m ago"],
      [60 * 60_000, "1h ago"],
      [23 * 3_600_000 + 3_599_000, "23h ago"],
      [24 * 3_600_000, "1d ago"],
      [49 * 3_600_000, "2d ago"],
    ];
    for (const [ms, text] of cases) expect([ms, ago(ms)]).toEqual([ms, text]);
  });

  it("shows its position rounded down and the link it came through", () => {
    expect(commentPosition(75.9)).toBe("at 1:15");
    expect(commentPosition(0)).toBe("at 0:00");
    expect(commentPosition(null)).toBeNull();
    const base = { id: "c", commenter_name: null, timestamp_secs: null, created_at: "", body: "" };
    expect(commentVia({ ...base, share_label: "Press kit", share_token: "abcdefghijklmnop" })).toEqual({ text: "via Press kit", href: "/share/abcdefghijklmnop", title: "Press kit" });
    expect(commentVia({ ...base, share_label: null, share_token: "abcdefghijklmnop" })).toEqual({ text: "via link …klmnop", href: "/share/abcdefghijklmnop", title: "abcdefghijklmnop" });
    expect(commentVia({ ...base, share_label: null, share_token: null })).toBeNull();
  });
});
