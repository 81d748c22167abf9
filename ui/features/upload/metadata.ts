// Tags, duration, bitrate, container and the cover picture of an audio file,
// read in the page before it is uploaded.

import type { TrackInfo, TrackMeta } from "./upload";
import { lastExtension } from "./upload";

export type Picture = { data: Uint8Array; type?: string };

export type TrackMetadata = {
  meta: TrackMeta | null;
  info: TrackInfo;
  cover: File | null;
  coverPreview: string | null;
};

type CoverKind = { type: string; ext: string };

const startsWith = (data: Uint8Array, bytes: number[], at = 0) =>
  data.length >= at + bytes.length && bytes.every((b, i) => data[at + i] === b);

const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

// An embedded picture's kind by its first bytes; null for anything else.
export function pictureKind(data: Uint8Array): CoverKind | null {
  if (startsWith(data, [0xff, 0xd8])) return { type: "image/jpeg", ext: "jpg" };
  if (startsWith(data, [0x89, 0x50, 0x4e, 0x47])) return { type: "image/png", ext: "png" };
  if (startsWith(data, [0x47, 0x49, 0x46])) return { type: "image/gif", ext: "gif" };
  if (startsWith(data, ascii("RIFF")) && startsWith(data, ascii("WEBP"), 8)) return { type: "image/webp", ext: "webp" };
  return null;
}

// The cover among the pictures: the first identified front picture, else
// the first identified one.
export function pickCover(pictures: Picture[] | undefined): { picture: Picture; kind: CoverKind } | null {
  const known = (pictures ?? []).flatMap((picture) => {
    const kind = pictureKind(picture.data);
    return kind ? [{ picture, kind }] : [];
  });
  return known.find((p) => (p.picture.type ?? "").toLowerCase().includes("front")) ?? known[0] ?? null;
}

type Parsed = {
  common: { title?: string; artist?: string; album?: string; year?: number; bpm?: number; picture?: Picture[] };
  format: { duration?: number; bitrate?: number; container?: string };
};

// The container name (or the file's extension) in upper case, its first
// "MPEG" read as "MP3".
export function formatName(container: string | undefined, fileName: string): string {
  return (container || lastExtension(fileName)).toUpperCase().replace("MPEG", "MP3");
}

export function metadataFrom(parsed: Parsed, fileName: string): { meta: TrackMeta; info: TrackInfo } {
  const { common, format } = parsed;
  return {
    meta: {
      title: common.title ?? "",
      artist: common.artist ?? "",
      album: common.album ?? "",
      year: common.year ? String(common.year) : "",
    },
    info: {
      duration: Math.round(format.duration ?? 0),
      bitrate: Math.round((format.bitrate ?? 0) / 1000),
      format: formatName(format.container, fileName),
      bpm: typeof common.bpm === "number" && Number.isFinite(common.bpm) ? Math.round(common.bpm) : null,
    },
  };
}

export function unreadableInfo(fileName: string): TrackInfo {
  return { duration: 0, bitrate: 0, format: lastExtension(fileName).toUpperCase(), bpm: null };
}

// Never fails: a file that cannot be parsed gives no tags and no cover.
export async function readTrackMetadata(file: File): Promise<TrackMetadata> {
  try {
    const { parseBlob } = await import("music-metadata");
    const parsed = (await parseBlob(file)) as unknown as Parsed;
    const { meta, info } = metadataFrom(parsed, file.name);
    const found = pickCover(parsed.common.picture);
    let cover: File | null = null;
    let coverPreview: string | null = null;
    if (found) {
      cover = new File([found.picture.data as Uint8Array<ArrayBuffer>], `cover.${found.kind.ext}`, { type: found.kind.type });
      coverPreview = URL.createObjectURL(cover);
    }
    return { meta, info, cover, coverPreview };
  } catch {
    return { meta: null, info: unreadableInfo(file.name), cover: null, coverPreview: null };
  }
}
