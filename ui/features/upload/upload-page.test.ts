// Which files the upload page takes and how its lines read.
import { describe, expect, it } from "vitest";
import type { TrackMetadata } from "./metadata";
import { buttonLabel, isAcceptedFile, isEditable, itemLine, newItem, runFinished, summaryText, withTags, withTyped, type ItemStatus, type UploadItem } from "./upload-page";

describe("accepted files", () => {
  it.each([
    ["song.mp3", "", 1000, true],
    ["SONG.FLAC", "", 1000, true],
    ["take.ogg", "", 1000, false],
    ["take.ogg", "audio/x-flac", 1000, true],
    ["voice", "audio/x-m4a", 1000, true],
    ["movie.mp4", "video/mp4", 1000, false],
    ["notes.txt", "audio/ogg", 1000, false],
    ["big.wav", "audio/wav", 524_288_000, true],
    ["big.wav", "audio/wav", 524_288_001, false],
  ])("%s (%s, %d bytes): %s", (name, type, size, ok) => {
    expect(isAcceptedFile({ name, type, size })).toBe(ok);
  });
});

const item = (status: ItemStatus, size = 1000, info: UploadItem["info"] = null): UploadItem => ({
  ...newItem(new File([new Uint8Array(size)], "a.mp3"), "p", 1),
  status,
  info,
});

describe("item and page texts", () => {
  it.each([
    [1000, null, "1 KB"],
    [1_048_575, { duration: 187, bitrate: 0, format: "", bpm: null }, "1024 KB · 3:07"],
    [1_048_576, { duration: 5, bitrate: 0, format: "", bpm: 128 }, "1.0 MB · 0:05 · 128 BPM"],
    [5_000_000, { duration: 0, bitrate: 0, format: "", bpm: 90 }, "4.8 MB · 90 BPM"],
  ])("a %d-byte item reads %s", (size, info, line) => {
    expect(itemLine({ file: { size } as File, info })).toBe(line);
  });

  it("the title starts as the file name without its extension", () => {
    expect(newItem(new File([], "my.song.flac"), "p", 1).meta).toEqual({ title: "my.song", artist: "", album: "", year: "" });
  });

  it.each([
    [["done"], "1 track uploaded"],
    [["done", "done", "done"], "3 tracks uploaded"],
    [["done", "error", "error"], "1 uploaded, 2 failed"],
    [["error"], "0 uploaded, 1 failed"],
  ] as const)("summary of %j: %s", (statuses, text) => {
    expect(summaryText(statuses.map((s) => item(s)))).toBe(text);
  });

  it("the button counts pending items, and while busy the item being sent of those not failed", () => {
    expect(buttonLabel([item("pending")], false, 0)).toBe("Upload 1 track");
    expect(buttonLabel([item("pending"), item("pending"), item("done")], false, 1)).toBe("Upload 2 tracks");
    expect(buttonLabel([item("done"), item("error"), item("uploading"), item("pending")], true, 1)).toBe("Uploading 2 of 3…");
  });
});

describe("items of one page", () => {
  it("two files of one name and size are two items", () => {
    const file = () => new File([new Uint8Array(5)], "Take.wav");
    expect(newItem(file(), "p", 1).id).not.toBe(newItem(file(), "p", 2).id);
  });

  const tags: TrackMetadata = {
    meta: { title: "Sunrise", artist: "The Testers", album: "Tones", year: "2021" },
    info: { duration: 3, bitrate: 128, format: "MP3", bpm: null },
    cover: null,
    coverPreview: null,
  };
  const fresh = () => newItem(new File([], "Morning Tone.mp3"), "p", 1);
  it.each([
    ["nothing typed: the tags fill every field", (i: UploadItem) => i, tags.meta, { title: "Sunrise", artist: "The Testers", album: "Tones", year: "2021" }],
    ["a typed title stays", (i: UploadItem) => withTyped(i, "title", "Mine"), tags.meta, { title: "Mine", artist: "The Testers", album: "Tones", year: "2021" }],
    ["an artist typed empty stays empty", (i: UploadItem) => withTyped(withTyped(i, "artist", "x"), "artist", ""), tags.meta, { title: "Sunrise", artist: "", album: "Tones", year: "2021" }],
    ["an empty title tag keeps the file's name", (i: UploadItem) => i, { ...tags.meta!, title: "" }, { title: "Morning Tone", artist: "The Testers", album: "Tones", year: "2021" }],
    ["a file without tags keeps what stands", (i: UploadItem) => withTyped(i, "artist", "Me"), null, { title: "Morning Tone", artist: "Me", album: "", year: "" }],
  ])("%s", (_what, edit, meta, want) => {
    const item = withTags(edit(fresh()), { ...tags, meta });
    expect(item.meta).toEqual(want);
    expect(item.info).toEqual(tags.info);
  });
});

describe("a failed item", () => {
  const item = (status: ItemStatus) => ({ ...newItem(new File([new Uint8Array(10)], "a.mp3"), "p", 1), status });

  it("keeps its fields editable, and keeps the page open until it is sent or removed", () => {
    expect((["pending", "uploading", "done", "error"] as const).map((s) => isEditable(item(s)))).toEqual([true, false, false, true]);
    expect(runFinished([item("done"), item("error")], 1)).toBe(false);
    expect(runFinished([item("done"), item("done")], 1)).toBe(true);
    expect(runFinished([item("done")], 0)).toBe(false);
  });
});
