// The decisions of the upload page: which files it takes, how an item's
// line and the page's button and summary read, and the waveforms computed
// after plain uploads.

import { computePoints, storePoints } from "@/features/waveform/points";
import type { TrackMetadata } from "./metadata";
import type { Leftover, TrackInfo, TrackMeta } from "./upload";
import { withoutExtension } from "./upload";

export const MAX_UPLOAD_BYTES = 524_288_000;
export const WAVEFORM_LIMIT_BYTES = 157_286_400;
export const ACCEPT = ".mp3,.wav,.m4a,.flac,audio/*";

const TYPES = new Set(["audio/mpeg", "audio/wav", "audio/x-wav", "audio/mp4", "audio/x-m4a", "audio/flac", "audio/x-flac"]);
const NAMES = /\.(mp3|wav|m4a|flac)$/i;

export function isAcceptedFile(file: { name: string; type: string; size: number }): boolean {
  return (TYPES.has(file.type) || NAMES.test(file.name)) && file.size <= MAX_UPLOAD_BYTES;
}

export type ItemStatus = "pending" | "uploading" | "done" | "error";

export type UploadItem = {
  id: string;
  file: File;
  meta: TrackMeta;
  // The fields the user has typed in: tags read later leave them alone.
  typed: { title: boolean; artist: boolean };
  info: TrackInfo | null;
  cover: File | null;
  coverPreview: string | null;
  status: ItemStatus;
  error: string | null;
  // Of a failed attempt: what it left for the next one to settle, and
  // whether the cover was what failed (the item may go on without it).
  leftover: Leftover | null;
  coverFailed: boolean;
};

// `seq` tells apart files of one name and size added to the same page.
export function newItem(file: File, instance: string, seq: number): UploadItem {
  return {
    id: `${instance}-${seq}-${file.name}-${file.size}`,
    file,
    meta: { title: withoutExtension(file.name), artist: "", album: "", year: "" },
    typed: { title: false, artist: false },
    info: null,
    cover: null,
    coverPreview: null,
    status: "pending",
    error: null,
    leftover: null,
    coverFailed: false,
  };
}

// A failed item keeps what the user typed and can be sent again; the
// fields are the user's while it is not on its way.
export const isEditable = (item: Pick<UploadItem, "status">) => item.status === "pending" || item.status === "error";

// Whether the page moves on to the library after a run: something was
// uploaded and nothing is left failed on the page.
export const runFinished = (items: UploadItem[], successes: number) => successes > 0 && items.every((i) => i.status === "done");

// The item once its file's tags are read: they fill every field the user
// has not typed in (an empty tag keeps the title from the file name).
export function withTags(item: UploadItem, read: TrackMetadata): UploadItem {
  const tags = read.meta;
  const meta = !tags
    ? item.meta
    : {
        ...tags,
        title: item.typed.title ? item.meta.title : tags.title || item.meta.title,
        artist: item.typed.artist ? item.meta.artist : tags.artist,
      };
  return { ...item, meta, info: read.info, cover: read.cover, coverPreview: read.coverPreview };
}

// The item after the user typed `value` into one of its fields.
export function withTyped(item: UploadItem, field: "title" | "artist", value: string): UploadItem {
  return { ...item, meta: { ...item.meta, [field]: value }, typed: { ...item.typed, [field]: true } };
}

export function sizeLabel(bytes: number): string {
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

// "4.2 MB · 3:07 · 120 BPM", with the parts that are known.
export function itemLine(item: Pick<UploadItem, "file" | "info">): string {
  const parts = [sizeLabel(item.file.size)];
  const d = item.info?.duration ?? 0;
  if (d > 0) parts.push(`${Math.floor(d / 60)}:${String(d % 60).padStart(2, "0")}`);
  if (item.info?.bpm) parts.push(`${item.info.bpm} BPM`);
  return parts.join(" · ");
}

export function allFinished(items: UploadItem[]): boolean {
  return items.length > 0 && items.every((i) => i.status === "done" || i.status === "error");
}

export function summaryText(items: UploadItem[]): string {
  const done = items.filter((i) => i.status === "done").length;
  const failed = items.filter((i) => i.status === "error").length;
  if (failed > 0) return `${done} uploaded, ${failed} failed`;
  return `${done} track${done === 1 ? "" : "s"} uploaded`;
}

export function buttonLabel(items: UploadItem[], busy: boolean, successes: number): string {
  if (busy) {
    const m = items.filter((i) => i.status !== "error").length;
    return `Uploading ${successes + 1} of ${m}…`;
  }
  const n = items.filter((i) => i.status === "pending").length;
  return `Upload ${n} track${n === 1 ? "" : "s"}`;
}

// Waveforms of plain uploads, one file at a time for the page's life.
let waveforms: Promise<void> = Promise.resolve();

export function queueWaveform(trackId: string, file: File): void {
  if (file.size > WAVEFORM_LIMIT_BYTES) return;
  waveforms = waveforms.then(async () => {
    try {
      await storePoints(trackId, await computePoints(await file.arrayBuffer()));
    } catch {
      // The player computes them when the track first plays.
    }
  });
}
