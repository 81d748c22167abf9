// The decisions of the track page: what the editor starts with, what a save
// sends, the names of uploaded covers and version files, the download's
// file name, what a version's line and a comment's age read.

import { formatDuration, formatFileSize } from "@/features/library/widgets/format";
import { isEncryptedTrack, webPlayablePath } from "@/features/library/widgets/track-rules";

export const TRACK_COLUMNS =
  "id, title, artist, album, year, bpm, format, duration, bitrate, file_size, storage_path, encryption_version, web_storage_path, cover_art_path, is_public, created_at";

export type TrackRow = {
  id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  year: number | null;
  bpm: number | null;
  format: string | null;
  duration: number | null;
  bitrate: number | null;
  file_size: number | null;
  storage_path: string;
  encryption_version: number | null;
  web_storage_path: string | null;
  cover_art_path: string | null;
  is_public: boolean | null;
  created_at: string;
};

export type Fields = { title: string; artist: string; album: string; year: string; bpm: string };

export function initialFields(row: TrackRow): Fields {
  const num = (n: number | null) => (n === null || n === undefined ? "" : String(n));
  return { title: row.title ?? "", artist: row.artist ?? "", album: row.album ?? "", year: num(row.year), bpm: num(row.bpm) };
}

// Non-digits are dropped as they are typed; a year keeps 4 digits, a BPM 3.
export const yearInput = (text: string) => text.replace(/\D/g, "").slice(0, 4);
export const bpmInput = (text: string) => text.replace(/\D/g, "").slice(0, 3);

// The PATCH body of a save: the texts as they stand, the numbers only when
// given, the cover path when `withCover` says so.
export function saveBody(f: Fields, coverPath: string | null, withCover: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = { title: f.title, artist: f.artist, album: f.album };
  if (f.year !== "") body.year = parseInt(f.year, 10);
  if (f.bpm !== "") body.bpm = parseInt(f.bpm, 10);
  if (withCover) body.cover_art_path = coverPath;
  return body;
}

// The part after a name's last dot, lower-cased (the whole name without a
// dot), or `fallback` when that is empty.
export function extensionOf(name: string, fallback: string): string {
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  return ext === "" ? fallback : ext;
}

// A new picture never overwrites the one the track names: the old one stays
// until the track names the new one. `nonce` (a random UUID) tells pictures
// apart.
export const coverObjectPath = (userId: string, trackId: string, fileName: string, nonce: string) =>
  `${userId}/${trackId}-${nonce}.${extensionOf(fileName, "jpg")}`;

export const versionObjectPath = (userId: string, trackId: string, fileName: string, nowMs: number) =>
  `${userId}/${trackId}_v${nowMs}.${extensionOf(fileName, "mp3")}`;

// The name a downloaded file is saved under.
export function downloadFileName(row: TrackRow, titleField: string): string {
  const path = webPlayablePath(row) ?? row.storage_path;
  const slash = path.lastIndexOf("/");
  const base = path.slice(slash + 1);
  const dot = base.lastIndexOf(".");
  const ext = dot >= 0 && dot < base.length - 1 ? base.slice(dot + 1) : "mp3";
  return `${titleField || row.title || "track"}.${ext}`;
}

export function encryptedNotice(row: TrackRow): string | null {
  if (!isEncryptedTrack(row)) return null;
  const middle = webPlayablePath(row)
    ? "Web playback is on, so the web copy can be played and downloaded here."
    : "Open Sonvex on iOS to play, download or enable web playback.";
  return `This track is end-to-end encrypted. ${middle} Title, artist and cover art aren't encrypted and can be edited here.`;
}

export type Version = {
  id: string;
  version_number: number;
  is_active: boolean;
  format: string | null;
  bitrate: number | null;
  duration: number | null;
  file_size: number | null;
  created_at: string;
};

export function versionDetails(v: Version, locale?: string): string {
  const facts = [v.format ?? "", v.bitrate ? `${v.bitrate} kbps` : "", formatDuration(v.duration), formatFileSize(v.file_size)].filter((s) => s !== "");
  return [...facts, new Date(v.created_at).toLocaleDateString(locale)].join(" · ");
}

// What a new version's file says of itself, from its tags; the extension
// alone when they cannot be read.
export type ParsedAudio = { container?: string; duration?: number; bitrate?: number } | null;

export function versionFacts(parsed: ParsedAudio, ext: string): { duration: number; bitrate: number; format: string } {
  if (!parsed) return { duration: 0, bitrate: 0, format: ext.toUpperCase() };
  return {
    duration: Math.round(parsed.duration ?? 0),
    bitrate: Math.round((parsed.bitrate ?? 0) / 1000),
    format: parsed.container ? parsed.container.toUpperCase().replace("MPEG", "MP3") : ext.toUpperCase(),
  };
}

export type Comment = {
  id: string;
  commenter_name: string | null;
  timestamp_secs: number | null;
  created_at: string;
  share_label: string | null;
  share_token: string | null;
  body: string;
};

export function commentAge(createdAt: string, now: number): string {
  const m = Math.floor((now - new Date(createdAt).getTime()) / 60_000);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.floor(h / 24)}d ago`;
}

// "at 1:15" for a comment on a position of the track.
export function commentPosition(secs: number | null): string | null {
  if (secs === null || secs === undefined) return null;
  const s = Math.max(0, Math.floor(secs));
  return `at ${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function commentVia(c: Comment): { text: string; href: string; title: string } | null {
  if (!c.share_label && !c.share_token) return null;
  const text = c.share_label ? `via ${c.share_label}` : `via link …${(c.share_token ?? "").slice(-6)}`;
  return { text, href: `/share/${c.share_token ?? ""}`, title: c.share_label || c.share_token || "" };
}

