// The own profile's decisions: the name and initial it shows, the figures'
// texts, and the queue a pressed top track starts.

import { toPlayerTrack, type PlayableRow } from "@/features/library/widgets/track-rules";
import type { PlayerTrack } from "@/features/player/types";

export type Period = "week" | "month" | "year";
export const PERIODS: Period[] = ["week", "month", "year"];

export type TopTrack = { id: string; title: string | null; cover_url: string | null; play_count: number };
export type TopPlaylist = { id: string; name: string | null; cover_url: string | null; play_count: number };

export type ProfileStats = {
  top_tracks_week: TopTrack[];
  top_tracks_month: TopTrack[];
  top_tracks_year: TopTrack[];
  top_playlists: TopPlaylist[];
  hours_listened: number;
  featured_track_saves?: number;
};

export const topTracksOf = (s: ProfileStats, p: Period): TopTrack[] => s[`top_tracks_${p}`] ?? [];

export function shownName(displayName: string | null | undefined, username: string | null | undefined): string {
  const d = (displayName ?? "").trim();
  if (d) return d;
  return username ? `@${username}` : "Your profile";
}

export function initialOf(username: string | null | undefined, displayName: string | null | undefined): string {
  return (username || (displayName ?? "").trim() || "?").charAt(0).toUpperCase();
}

export const memberSince = (createdAt: string, locale?: string) =>
  `Member since ${new Date(createdAt).toLocaleDateString(locale, { month: "long", year: "numeric" })}`;

// Whole numbers as they are, others to one decimal.
export const hoursText = (h: number) => (Number.isInteger(h) ? String(h) : h.toFixed(1));

export const savedLine = (n: number | undefined) => `★ ${n ?? 0}${n === 1 ? " person" : " people"} saved your featured track`;

// The queue of the period's list in its order, of the rows the user can
// still read, starting at the pressed track; null when it is not readable.
export function topTrackQueue(
  list: TopTrack[],
  rows: (PlayableRow & { cover_art_url?: string | null })[],
  pressedId: string,
): { tracks: PlayerTrack[]; index: number } | null {
  const byId = new Map(rows.map((r) => [r.id, r]));
  const tracks = list.flatMap((t) => {
    const r = byId.get(t.id);
    return r ? [{ ...toPlayerTrack(r), cover_art_url: r.cover_art_url ?? toPlayerTrack(r).cover_art_url }] : [];
  });
  const index = tracks.findIndex((t) => t.id === pressedId);
  return index < 0 ? null : { tracks, index };
}
