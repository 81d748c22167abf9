// What tells an encrypted track, the file of a track that plays without
// decryption, the public URLs of covers and avatars, and a row as a queue
// item.

import { backendUrl } from "@/lib/settings";
import type { PlayerTrack } from "@/features/player/types";

type EncryptionFields = {
  encryption_version?: number | null;
  storage_path?: string | null;
  web_storage_path?: string | null;
};

export function isEncryptedTrack(track: EncryptionFields): boolean {
  return (track.encryption_version !== null && track.encryption_version !== undefined) || (track.storage_path ?? "").endsWith(".svxe");
}

// The object in the bucket "tracks" that plays or downloads without
// decryption: an encrypted track's web copy (none when it has none), any
// other track's own file.
export function webPlayablePath(track: EncryptionFields): string | null {
  if (isEncryptedTrack(track)) return track.web_storage_path ? track.web_storage_path : null;
  return track.storage_path ?? null;
}

function publicObjectUrl(bucket: string, path: string | null | undefined): string | null {
  if (!path) return null;
  return `${backendUrl()}/storage/v1/object/public/${bucket}/${path}`;
}

export const coverUrl = (coverArtPath: string | null | undefined) => publicObjectUrl("covers", coverArtPath);
export const avatarUrl = (avatarPath: string | null | undefined) => publicObjectUrl("avatars", avatarPath);

export type PlayableRow = {
  id: string;
  title?: string | null;
  artist?: string | null;
  storage_path: string;
  format?: string | null;
  duration?: number | null;
  encryption_version?: number | null;
  web_storage_path?: string | null;
  cover_art_path?: string | null;
};

export function toPlayerTrack(row: PlayableRow): PlayerTrack {
  return {
    id: row.id,
    title: row.title ?? null,
    artist: row.artist ?? null,
    storage_path: row.storage_path,
    format: row.format ?? null,
    duration: row.duration ?? null,
    encryption_version: row.encryption_version ?? null,
    web_storage_path: row.web_storage_path ?? null,
    cover_art_url: coverUrl(row.cover_art_path),
  };
}
