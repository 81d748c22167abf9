// The decisions of the playlists pages, as plain functions: the list shown
// from a loaded answer and what was changed here meanwhile, the counts'
// words, the cover checks, the tracks a dialog offers, who may edit, the
// items of a playlist, a reorder with its highlight, and the cover's glow.

import { toPlayerTrack, type PlayableRow } from "@/features/library/widgets/track-rules";
import type { PlayerTrack } from "@/features/player/types";
import { COVER_TYPE_REFUSED, coverTypeTaken } from "@/lib/pictures";

export const COVER_MAX_BYTES = 8_388_608;

export type PlaylistCard = {
  id: string;
  name: string;
  created_at: string;
  cover_art_path: string | null;
  is_public?: boolean;
  show_on_profile?: boolean;
  track_count: number;
  // The page's changes when the count was read (changes.ts).
  seen?: number;
  owner_username?: string | null;
  user_id?: string;
};

// What this page changed, kept while the application runs, so that an
// older cached answer does not undo it.
export type Memory = {
  created: Map<string, PlaylistCard>;
  removed: Set<string>;
  edited: Map<string, { name: string; cover_art_path: string | null }>;
};

export const newMemory = (): Memory => ({ created: new Map(), removed: new Set(), edited: new Map() });

// The list shown from a loaded list: playlists created here and not yet in
// it first (in creation order), nothing removed here, edits laid over.
export function shownList(loaded: PlaylistCard[], memory: Memory): PlaylistCard[] {
  const loadedIds = new Set(loaded.map((p) => p.id));
  for (const id of loadedIds) memory.created.delete(id);
  return [...memory.created.values(), ...loaded]
    .filter((p) => !memory.removed.has(p.id))
    .map((p) => {
      const e = memory.edited.get(p.id);
      return e ? { ...p, name: e.name, cover_art_path: e.cover_art_path } : p;
    });
}

export const trackCountText = (n: number) => `${n} ${n === 1 ? "track" : "tracks"}`;

// The editor dialog checks the type first, the playlist page the size; a
// picture of a type that covers cannot be is refused last by both.
export function editorCoverError(file: { type: string; size: number }): string | null {
  if (!file.type.startsWith("image/")) return "Cover must be an image.";
  if (file.size > COVER_MAX_BYTES) return "Image too large. Max 8 MB.";
  return coverTypeTaken(file.type) ? null : COVER_TYPE_REFUSED;
}

export function pageCoverError(file: { type: string; size: number }): string | null {
  if (file.size > COVER_MAX_BYTES) return "Image too large. Max 8 MB.";
  if (!file.type.startsWith("image/")) return "Must be an image file.";
  return coverTypeTaken(file.type) ? null : COVER_TYPE_REFUSED;
}

export type OfferedTrack = { id: string; title: string | null; artist: string | null; cover_art_path: string | null };

// The search text is not trimmed: a trailing space must match a space.
export function matchingTracks<T extends { title: string | null; artist: string | null }>(tracks: T[], search: string): T[] {
  const q = search.toLowerCase();
  if (q === "") return tracks;
  return tracks.filter((t) => (t.title ?? "").toLowerCase().includes(q) || (t.artist ?? "").toLowerCase().includes(q));
}

// The owner edits; a collaborator edits when the row says "editor" or has
// no role. A user without a collaborator row of their own never edits.
export function canEditPlaylist(isOwner: boolean, collaborator: { role: string | null } | null): boolean {
  if (isOwner) return true;
  if (!collaborator) return false;
  return collaborator.role === null || collaborator.role === undefined || collaborator.role === "editor";
}

// The tracks to play from a playlist's rows: an embedded track that the
// tracks' row-level security hides comes back empty, and is skipped.
export function playableRows(rows: { tracks: PlayableRow | null }[]): PlayerTrack[] {
  return rows.filter((r) => r.tracks && typeof r.tracks === "object" && r.tracks.id).map((r) => toPlayerTrack(r.tracks as PlayableRow));
}

export type PlaylistTrackRow = {
  playlist_track_id: string;
  sort_position: number;
  track_id: string;
  track_user_id?: string | null;
  title: string | null;
  artist: string | null;
  album: string | null;
  duration: number | null;
  format: string | null;
  bitrate: number | null;
  file_size: number | null;
  storage_path: string;
  cover_art_path: string | null;
  year?: number | null;
  original_filename?: string | null;
};

export type ItemTrack = {
  id: string;
  user_id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  duration: number | null;
  format: string | null;
  bitrate: number | null;
  file_size: number | null;
  storage_path: string;
  cover_art_path: string | null;
  year: number | null;
  original_filename: string | null;
  encryption_version: number | null;
  web_storage_path: null;
  created_at: string;
};

export type PlaylistItem = { id: string; position: number; track_id: string; created_at: string; tracks: ItemTrack };

export function toItems(rows: PlaylistTrackRow[], playlist: { user_id: string; created_at: string }): PlaylistItem[] {
  return rows.map((r) => ({
    id: r.playlist_track_id,
    position: r.sort_position,
    track_id: r.track_id,
    created_at: playlist.created_at,
    tracks: {
      id: r.track_id,
      user_id: r.track_user_id || playlist.user_id,
      title: r.title,
      artist: r.artist,
      album: r.album,
      duration: r.duration,
      format: r.format,
      bitrate: r.bitrate,
      file_size: r.file_size,
      storage_path: r.storage_path,
      cover_art_path: r.cover_art_path,
      year: r.year ?? null,
      original_filename: r.original_filename ?? null,
      encryption_version: r.storage_path.endsWith(".svxe") ? 1 : null,
      web_storage_path: null,
      created_at: playlist.created_at,
    },
  }));
}

// Moves the item at `from` to `to`; the highlight follows as in a queue
// reorder.
export function reorder<T>(items: T[], from: number, to: number, highlight: number | null): { items: T[]; highlight: number | null } {
  const next = [...items];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  let h = highlight;
  if (h !== null) {
    if (h === from) h = to;
    else if (from < h && to >= h) h -= 1;
    else if (from > h && to <= h) h += 1;
  }
  return { items: next, highlight: h };
}

// The average colour of a cover, made bright and coloured enough for the
// page's glow.
export function tintColour(r: number, g: number, b: number): [number, number, number] {
  const M = Math.max(r, g, b);
  const m = Math.min(r, g, b);
  const delta = M - m;
  let h = 0;
  if (delta !== 0) {
    if (M === r) h = 60 * (((g - b) / delta) % 6);
    else if (M === g) h = 60 * ((b - r) / delta + 2);
    else h = 60 * ((r - g) / delta + 4);
    if (h < 0) h += 360;
  }
  let s = M === 0 ? 0 : delta / M;
  let v = M / 255;
  if (s >= 0.08) s = Math.max(s, 0.45);
  v = Math.min(0.85, Math.max(0.55, v));
  const c = v * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const mm = v - c;
  const [r1, g1, b1] = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
  const to255 = (n: number) => Math.max(0, Math.min(255, Math.round((n + mm) * 255)));
  return [to255(r1), to255(g1), to255(b1)];
}

export const tintBackground = ([r, g, b]: [number, number, number]) =>
  `radial-gradient(60% 50% at 30% 0%, rgba(${r}, ${g}, ${b}, 0.30) 0%, rgba(${r}, ${g}, ${b}, 0.10) 45%, transparent 75%)`;

// "Feb 3" in the local format.
export const shortDate = (iso: string, locale?: string) => new Date(iso).toLocaleDateString(locale, { month: "short", day: "numeric" });
