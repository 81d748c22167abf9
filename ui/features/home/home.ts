// What the home page loads and decides: the greeting, and which of its
// sections have something to show.

import type { SupabaseClient } from "@supabase/supabase-js";
import type { PlayerTrack } from "@/features/player/types";
import type { PlayableRow } from "@/features/library/widgets/track-rules";

export const RECENT_TRACK_COLUMNS = "id, title, artist, storage_path, encryption_version, web_storage_path, format, duration, cover_art_path, created_at";
export const PLAYLIST_COLUMNS = "id, name, cover_art_path";
export const NEWEST_LIMIT = 8;
export const RECENTLY_PLAYED_LIMIT = 10;

export type HomeProfile = { username: string | null; display_name: string | null };
export type HomeTrack = PlayableRow & { created_at: string };
export type HomePlaylist = { id: string; name: string | null; cover_art_path: string | null };

// A failed request is kept apart from an empty answer: the page says it
// could not load instead of inviting an upload.
export type HomeData = { profile: HomeProfile | null; tracks: HomeTrack[]; playlists: HomePlaylist[]; failed: boolean };

export async function loadHome(client: SupabaseClient, userId: string): Promise<HomeData> {
  const [profile, tracks, playlists] = await Promise.all([
    client.from("profiles").select("username, display_name").eq("id", userId).maybeSingle(),
    client.from("tracks").select(RECENT_TRACK_COLUMNS).order("created_at", { ascending: false }).limit(NEWEST_LIMIT),
    client.from("playlists").select(PLAYLIST_COLUMNS).order("created_at", { ascending: false }).limit(NEWEST_LIMIT),
  ]);
  return {
    profile: (profile.data as HomeProfile | null) ?? null,
    tracks: (tracks.data as HomeTrack[] | null) ?? [],
    playlists: (playlists.data as HomePlaylist[] | null) ?? [],
    failed: Boolean(tracks.error || playlists.error),
  };
}

export function greetingFor(hour: number, profile: HomeProfile | null): string {
  const part = hour < 12 ? "Good morning" : hour < 18 ? "Good afternoon" : "Good evening";
  return `${part}, ${profile?.display_name || profile?.username || "there"}`;
}

export type HomeSections = { recent: PlayerTrack[]; playlists: boolean; tracks: boolean; empty: boolean };

export function homeSections(data: Pick<HomeData, "tracks" | "playlists">, recentlyPlayed: PlayerTrack[]): HomeSections {
  return {
    recent: recentlyPlayed.slice(0, RECENTLY_PLAYED_LIMIT),
    playlists: data.playlists.length > 0,
    tracks: data.tracks.length > 0,
    empty: data.tracks.length === 0 && data.playlists.length === 0,
  };
}
