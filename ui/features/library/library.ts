// The decisions of the library page: the sort orders and the filter, which
// row is the player's current one, the selection, the delete that puts the
// row back when the site refuses, the invitations built from notifications,
// and what adding several tracks to a playlist reports.

import { isRawFailure } from "@/lib/plain-failure";
import { countText } from "@/lib/text";
import type { PlayerTrack } from "@/features/player/types";

export const LIBRARY_COLUMNS =
  "id, title, artist, album, year, duration, bitrate, bpm, format, file_size, storage_path, cover_art_path, original_filename, encryption_version, web_storage_path, is_public, view_count, download_count, created_at";

export type LibraryRow = {
  id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  year: number | null;
  duration: number | null;
  bitrate: number | null;
  bpm: number | null;
  format: string | null;
  file_size: number | null;
  storage_path: string;
  cover_art_path: string | null;
  original_filename: string | null;
  encryption_version: number | null;
  web_storage_path: string | null;
  is_public: boolean | null;
  view_count: number | null;
  download_count: number | null;
  created_at: string;
};

export type SortKey = "date_desc" | "date_asc" | "title" | "artist" | "duration" | "bpm";

// A row's upload time, read once per row: the date sorts ask for it at
// every comparison, and each visit of the page sorts the whole library.
const times = new WeakMap<LibraryRow, number>();
function time(r: LibraryRow): number {
  let t = times.get(r);
  if (t === undefined) {
    t = new Date(r.created_at).getTime();
    times.set(r, t);
  }
  return t;
}
const text = (v: string | null | undefined) => v ?? "";

export const SORTS: { key: SortKey; label: string; compare: (a: LibraryRow, b: LibraryRow) => number }[] = [
  { key: "date_desc", label: "Newest first", compare: (a, b) => time(b) - time(a) },
  { key: "date_asc", label: "Oldest first", compare: (a, b) => time(a) - time(b) },
  { key: "title", label: "Title A–Z", compare: (a, b) => text(a.title).localeCompare(text(b.title)) },
  { key: "artist", label: "Artist A–Z", compare: (a, b) => text(a.artist).localeCompare(text(b.artist)) },
  { key: "duration", label: "Shortest first", compare: (a, b) => (a.duration ?? 0) - (b.duration ?? 0) },
  { key: "bpm", label: "BPM (high–low)", compare: (a, b) => (b.bpm ?? 0) - (a.bpm ?? 0) },
];

// A stable sort: equal values keep the loaded order (newest first). Any
// other key sorts as "date_desc".
export function sortRows(rows: readonly LibraryRow[], key: string): LibraryRow[] {
  const sort = SORTS.find((s) => s.key === key) ?? SORTS[0];
  return [...rows].sort(sort.compare);
}

// The rows whose title or artist holds the trimmed text, case aside.
export function filterRows(sorted: readonly LibraryRow[], filter: string): LibraryRow[] {
  const q = filter.trim().toLowerCase();
  if (q === "") return [...sorted];
  return sorted.filter((r) => text(r.title).toLowerCase().includes(q) || text(r.artist).toLowerCase().includes(q));
}

export type PlayerView = { queueSource: string | null; currentIndex: number | null; queue: readonly PlayerTrack[] };

export function isCurrentRow(id: string, p: PlayerView, source = "tracks"): boolean {
  return p.queueSource === source && p.currentIndex !== null && p.queue[p.currentIndex]?.id === id;
}

// A click on a list row: with Ctrl or Meta it toggles the row in the
// selection and plays nothing; without, it clears the selection and plays.
export function rowClick(selection: ReadonlySet<string>, id: string, withModifier: boolean): { selection: Set<string>; play: boolean } {
  if (withModifier) return { selection: toggled(selection, id), play: false };
  return { selection: new Set(), play: true };
}

export function toggled(selection: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selection);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

// The selected tracks that are shown, in the shown order.
export const selectedShown = (shown: readonly LibraryRow[], selection: ReadonlySet<string>) => shown.filter((r) => selection.has(r.id));

// ---- delete with rollback ----

export const withoutRow = (rows: readonly LibraryRow[], id: string) => rows.filter((r) => r.id !== id);

// Puts a row back where it stood in `before`, unless it is there already.
export function restoreRow(rows: readonly LibraryRow[], row: LibraryRow, before: readonly LibraryRow[]): LibraryRow[] {
  if (rows.some((r) => r.id === row.id)) return [...rows];
  const at = before.findIndex((r) => r.id === row.id);
  // The first row that stood after it in `before` and still stands.
  const after = before.slice(at + 1).find((r) => rows.some((x) => x.id === r.id));
  const next = [...rows];
  next.splice(after ? next.findIndex((r) => r.id === after.id) : next.length, 0, row);
  return next;
}

export function deleteFailureText(status: number, body: unknown): string {
  const error = body && typeof body === "object" ? (body as { error?: unknown }).error : undefined;
  // A server's bare phrase ("Internal Server Error") says no more than its status.
  return `Delete failed: ${typeof error === "string" && !isRawFailure({ message: error }) ? error : status}`;
}

// ---- shared with you ----

export type SharedItem = {
  share_id: string;
  shared_at: string;
  owner_username: string | null;
  owner_display_name: string | null;
  track: {
    id: string;
    title: string | null;
    artist: string | null;
    album: string | null;
    storage_path: string;
    format: string | null;
    duration: number | null;
    cover_art_path: string | null;
    encryption_version: number | null;
    web_storage_path: string | null;
  };
};

export type ShareNotification = { id: string; title: string | null; body: string | null; metadata: Record<string, unknown> | null; created_at: string };
export type Invitation = { share_id: string; notification_id: string; title: string | null; body: string | null; created_at: string };

export function sharerLabel(item: Pick<SharedItem, "owner_username" | "owner_display_name">): string {
  if (item.owner_username) return `@${item.owner_username}`;
  return item.owner_display_name || "Someone";
}

// The share ids named by the notifications (newest first), each once.
export function notifiedShares(notes: readonly ShareNotification[]): Map<string, ShareNotification> {
  const byShare = new Map<string, ShareNotification>();
  const newest = [...notes].sort((a, b) => new Date(b.created_at).getTime() - new Date(a.created_at).getTime());
  for (const n of newest) {
    const id = n.metadata?.track_share_id;
    if (typeof id === "string" && id !== "" && !byShare.has(id)) byShare.set(id, n);
  }
  return byShare;
}

// The invitations: the shares still pending, in the order of that answer,
// with the newest notification's texts.
export function invitations(byShare: ReadonlyMap<string, ShareNotification>, pendingIds: readonly string[]): Invitation[] {
  const out: Invitation[] = [];
  for (const id of pendingIds) {
    const n = byShare.get(id);
    if (n) out.push({ share_id: id, notification_id: n.id, title: n.title, body: n.body, created_at: n.created_at });
  }
  return out;
}

// Said in place of the invitations when they could not be read: none is
// offered then, as their state is unknown.
export const INVITATIONS_FAILED = "Couldn't load your invitations. Check your connection and try again.";

export const invitationBody = (body: string) => body.replace("plays in the Sonvex iOS app", "plays in the Sonvex app");

// ---- several tracks into a playlist ----

export type AddAnswer = { ok: boolean; status: number; error: string | null } | { unreachable: true };
export type AddOutcome = { added: number; refused: { title: string; reason: string }[] };

// Reads the site's answers: an addition the site refused is named with its
// reason; a track that is already in the playlist (409) counts as added.
export function addOutcome(tracks: readonly { title: string | null }[], answers: readonly AddAnswer[]): AddOutcome {
  const outcome: AddOutcome = { added: 0, refused: [] };
  answers.forEach((a, i) => {
    const title = tracks[i]?.title || "Untitled";
    if ("unreachable" in a) outcome.refused.push({ title, reason: "Couldn't reach Sonvex. Check your connection." });
    else if (a.ok || a.status === 409) outcome.added += 1;
    else outcome.refused.push({ title, reason: a.error || `error ${a.status}` });
  });
  return outcome;
}

export function addOutcomeText(o: AddOutcome): string {
  if (o.refused.length === 0) return `Added ${countText(o.added, "track", "tracks")}.`;
  const named = o.refused.map((r) => `“${r.title}” (${r.reason})`).join(", ");
  return o.added > 0 ? `Added ${countText(o.added, "track", "tracks")}. Not added: ${named}.` : `Not added: ${named}.`;
}
