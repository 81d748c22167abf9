// The decisions of the playback, synced-folders and support cards: the
// equaliser's pointer and key handling, the tracks that folder sync
// uploaded and their deletion, and the bug report's mail.

import type { SupabaseClient } from "@supabase/supabase-js";
import type { ImportedTrack } from "@/features/folder-sync";
import { MAX_GAIN_DB } from "@/features/player/equalizer";
import { countText } from "@/lib/text";

export const crossfadeLabel = (seconds: number) => (seconds === 0 ? "Off" : `${seconds}s`);

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// The gain for a pointer at `y` over a band slider from `top`, `height`
// pixels high: +12 at the top, -12 at the bottom, in half decibels, with
// half a decibel around the middle read as 0.
export function gainFromPointer(y: number, top: number, height: number): number {
  const f = clamp((y - top) / height, 0, 1);
  const gain = Math.round((2 * (1 - f) - 1) * MAX_GAIN_DB * 2) / 2;
  return Math.abs(gain) <= 0.5 ? 0 : gain;
}

// Where the knob of a gain sits, as a fraction of the height from the top.
export const knobFraction = (gain: number) => 1 - (gain / MAX_GAIN_DB + 1) / 2;

export const stepGain = (gain: number, delta: number) => clamp(gain + delta, -MAX_GAIN_DB, MAX_GAIN_DB);

// The custom gains to hand to the player for a new gain of one band, or
// null when nothing changes.
export function customGainsFor(shown: number[], band: number, gain: number, preset: string): number[] | null {
  if (preset === "custom" && shown[band] === gain) return null;
  const next = [...shown];
  next[band] = gain;
  return next;
}

export const gainText = (gain: number) => (gain > 0 ? `+${gain}` : String(gain));

// Review of the tracks that folder sync uploaded.

export type ReviewTrack = {
  id: string;
  title: string | null;
  artist: string | null;
  original_filename: string | null;
  file_size: number | null;
  created_at: string;
  path: string | null;
};

export const REVIEW_COLUMNS = "id, title, artist, original_filename, file_size, created_at";
export const ID_BATCH = 100;
export const NAME_BATCH = 50;
export const BEFORE_MS = 60_000;
export const AFTER_MS = 600_000;

const batches = <T>(list: T[], size: number) => Array.from({ length: Math.ceil(list.length / size) }, (_, i) => list.slice(i * size, i * size + size));

type Row = Omit<ReviewTrack, "path">;

// A filter step of a tracks query; kept loose, since the typed builder's
// generics are deeper than this code needs.
type Filter = {
  in(column: string, values: string[]): Filter;
  gte(column: string, value: string): Filter;
  lte(column: string, value: string): Filter;
};

async function select(client: SupabaseClient, userId: string, filter: (q: Filter) => Filter): Promise<Row[]> {
  const query = client.from("tracks").select(REVIEW_COLUMNS).eq("user_id", userId) as unknown as Filter;
  const { data, error } = (await filter(query)) as unknown as { data: Row[] | null; error: { message: string } | null };
  if (error) throw new Error(error.message);
  return data ?? [];
}

// The tracks of the imported files, found by their recorded ids, else by
// file name and exact size; then every track uploaded from a minute before
// the first to ten minutes after the last of them, newest first.
export async function findReviewTracks(client: SupabaseClient, userId: string, imported: ImportedTrack[]): Promise<ReviewTrack[]> {
  const found = new Map<string, ReviewTrack>();
  const withId = imported.filter((e) => e.trackId);
  for (const batch of batches(withId, ID_BATCH)) {
    const rows = await select(client, userId, (q) => q.in("id", batch.map((e) => e.trackId!)));
    for (const row of rows) {
      const entry = batch.find((e) => e.trackId === row.id);
      if (entry) found.set(row.id, { ...row, path: entry.path });
    }
  }
  const withoutId = imported.filter((e) => !e.trackId);
  const names = [...new Set(withoutId.map((e) => e.name))];
  for (const batch of batches(names, NAME_BATCH)) {
    const rows = await select(client, userId, (q) => q.in("original_filename", batch));
    for (const row of rows) {
      if (found.has(row.id)) continue;
      const entry = withoutId.find((e) => e.name === row.original_filename && e.size === row.file_size);
      if (entry) found.set(row.id, { ...row, path: entry.path });
    }
  }
  if (found.size > 0) {
    const times = [...found.values()].map((t) => new Date(t.created_at).getTime());
    const from = new Date(Math.min(...times) - BEFORE_MS).toISOString();
    const to = new Date(Math.max(...times) + AFTER_MS).toISOString();
    const rows = await select(client, userId, (q) => q.gte("created_at", from).lte("created_at", to));
    for (const row of rows) if (!found.has(row.id)) found.set(row.id, { ...row, path: null });
  }
  return [...found.values()].sort((a, b) => new Date(b.created_at).getTime() - new Date(a.created_at).getTime());
}

// Deletes the tracks in order through the web site; a 404 is a track gone
// already. Answers the ids deleted.
export async function deleteTracks(
  ids: string[],
  request: (url: string, init: RequestInit) => Promise<Response>,
  progress: (done: number) => void,
): Promise<Set<string>> {
  const deleted = new Set<string>();
  let done = 0;
  for (const id of ids) {
    try {
      const r = await request(`/api/tracks/${encodeURIComponent(id)}`, { method: "DELETE" });
      if (r.ok || r.status === 404) deleted.add(id);
    } catch {
      // Counted as not deleted.
    }
    progress(++done);
  }
  return deleted;
}

export const deleteFailureText = (failed: number) => `${countText(failed, "track")} couldn't be deleted. Try again.`;

// The bug report.

export type DeviceInfo = { os: string; os_version: string; model: string; arch: string };

export function bugReportBody(version: string, device: DeviceInfo | null, userAgent: string): string {
  const os = device ? `${device.os} ${device.os_version}`.trim() : userAgent;
  const model = device?.model ? device.model : "unknown";
  const arch = device?.arch ?? "unknown";
  return [
    "What happened?",
    "",
    "",
    "What did you expect?",
    "",
    "",
    "—",
    `App: Sonvex desktop ${version}`,
    `OS: ${os}`.trim(),
    `Device: ${model} (${arch})`,
  ].join("\n");
}

export function bugReportUrl(email: string, version: string, body: string): string {
  return `mailto:${email}?subject=${encodeURIComponent(`Bug report — Sonvex desktop ${version}`)}&body=${encodeURIComponent(body)}`;
}
