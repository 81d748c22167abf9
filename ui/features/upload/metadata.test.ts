// The cover picture and the track details taken from what the tag parser
// read (its IPicture and IFormat records).
import { describe, expect, it } from "vitest";
import { formatName, metadataFrom, pickCover, pictureKind, unreadableInfo } from "./metadata";

const b = (...xs: number[]) => new Uint8Array(xs);
const text = (s: string) => [...s].map((c) => c.charCodeAt(0));
const JPEG = b(0xff, 0xd8, 0xff, 0xe0);
const PNG = b(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a);
const GIF = b(...text("GIF89a"));
const WEBP = b(...text("RIFF"), 1, 2, 3, 4, ...text("WEBPVP8 "));
const RIFF_WAVE = b(...text("RIFF"), 1, 2, 3, 4, ...text("WAVEfmt "));
const BMP = b(...text("BM"), 0, 0);

describe("cover pictures", () => {
  it.each([
    ["JPEG", JPEG, "image/jpeg", "jpg"],
    ["PNG", PNG, "image/png", "png"],
    ["GIF", GIF, "image/gif", "gif"],
    ["WebP", WEBP, "image/webp", "webp"],
  ])("%s is known by its first bytes", (_, data, type, ext) => {
    expect(pictureKind(data)).toEqual({ type, ext });
  });

  it.each([["a RIFF that is not WebP", RIFF_WAVE], ["BMP", BMP], ["one byte", b(0xff)], ["nothing", b()]])("%s is ignored", (_, data) => {
    expect(pictureKind(data)).toBeNull();
  });

  it("takes the first known front picture, else the first known one", () => {
    const back = { data: PNG, type: "Cover (back)" };
    const front = { data: GIF, type: "Cover (front)" };
    const unknownFront = { data: BMP, type: "Cover (front)" };
    expect(pickCover([back, unknownFront, front])?.picture).toBe(front);
    expect(pickCover([unknownFront, back])?.picture).toBe(back);
    expect(pickCover([{ data: JPEG, type: "FRONT" }, front])?.picture.data).toBe(JPEG);
    expect(pickCover([unknownFront])).toBeNull();
    expect(pickCover(undefined)).toBeNull();
  });
});

describe("track details", () => {
  it.each([
    ["MPEG", "a.mp3", "MP3"],
    ["MPEG 2.5", "a.mp3", "MP3 2.5"],
    ["flac", "a.flac", "FLAC"],
    [undefined, "tone.Wav", "WAV"],
    ["", "noext", ""],
  ])("container %s of %s reads %s", (container, name, format) => {
    expect(formatName(container, name)).toBe(format);
  });

  it("rounds duration, kilobits and tempo, and leaves missing tags empty", () => {
    expect(metadataFrom({ common: { title: "T", year: 2001, bpm: 127.6 }, format: { duration: 61.5, bitrate: 191_600, container: "MPEG" } }, "t.mp3")).toEqual({
      meta: { title: "T", artist: "", album: "", year: "2001" },
      info: { duration: 62, bitrate: 192, format: "MP3", bpm: 128 },
    });
    expect(metadataFrom({ common: {}, format: {} }, "x.flac").info).toEqual({ duration: 0, bitrate: 0, format: "FLAC", bpm: null });
  });

  it("an unreadable file keeps only its extension", () => {
    expect(unreadableInfo("broken.M4A")).toEqual({ duration: 0, bitrate: 0, format: "M4A", bpm: null });
  });
});
