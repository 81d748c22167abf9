// Saving a track that the user may play into the user's own library: the
// decrypted audio is uploaded again as an own track (encrypted with the own
// key where this computer holds one) that names its source, with a copy of
// the source's cover picture of its own (a row names only pictures in its
// owner's folder).

import type { SupabaseClient } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";
import { resolvePlaybackUrl } from "@/features/playback/playback";
import { uploadTrack, type UploadInput } from "@/features/upload/upload";
import { coverUrl } from "@/features/library/widgets/track-rules";
import { coverTypeTaken } from "@/lib/pictures";

export const SAVED_COPY_TEXT = {
  signInFirst: "Sign in first.",
  notUnlocked: "This track isn't unlocked for you yet. Try again in a moment.",
  unreadable: "Couldn't read this track. Check your connection.",
} as const;

export type SourceTrack = {
  id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  format: string | null;
  duration: number | null;
  bitrate: number | null;
  cover_art_path: string | null;
};

export type SavedCopyEnv = {
  client(): SupabaseClient;
  resolvePlaybackUrl(trackId: string): Promise<string | null>;
  fetch(url: string): Promise<Response>;
  upload(input: UploadInput): Promise<{ trackId: string }>;
  dispatch(event: Event): void;
};

export const defaultSavedCopyEnv: SavedCopyEnv = {
  client: getBackendClient,
  resolvePlaybackUrl,
  fetch: (url) => fetch(url),
  upload: (input) => uploadTrack(input),
  dispatch: (event) => window.dispatchEvent(event),
};

const EXTENSIONS: Record<string, string> = { MP3: "mp3", WAV: "wav", M4A: "m4a", AAC: "m4a", FLAC: "flac", MP4: "m4a" };

// The saved file's name: the title (or "track") with the characters that
// file systems refuse replaced, and the format's extension.
export function savedFileName(title: string | null, format: string | null): string {
  const base = (title || "track").replace(/[\\/:*?"<>|]/g, "_");
  return `${base}.${EXTENSIONS[(format ?? "").toUpperCase()] ?? "mp3"}`;
}

type ExistingCopy = { id: string; storage_path: string; encryption_version: number | null };

// The source's cover picture from its public address, or null when there
// is none or it cannot be read: the copy is saved without a cover then.
async function coverCopy(path: string | null, env: SavedCopyEnv): Promise<File | null> {
  const url = coverUrl(path);
  if (!url) return null;
  try {
    const r = await env.fetch(url);
    const type = (r.headers.get("Content-Type") ?? "").split(";")[0].trim().toLowerCase();
    if (!r.ok || !coverTypeTaken(type)) return null;
    return new File([await r.arrayBuffer()], `cover.${type.slice("image/".length) || "jpg"}`, { type });
  } catch {
    return null;
  }
}

export async function saveEncryptedCopy(source: SourceTrack, env: SavedCopyEnv = defaultSavedCopyEnv): Promise<string> {
  const client = env.client();
  const { data: auth } = await client.auth.getSession();
  const userId = auth.session?.user.id;
  if (!userId) throw new Error(SAVED_COPY_TEXT.signInFirst);

  const found = await client
    .from("tracks")
    .select("id, storage_path, encryption_version")
    .eq("user_id", userId)
    .eq("source_track_id", source.id)
    .limit(1)
    .maybeSingle();
  if (found.error) throw new Error(found.error.message);
  const existing = found.data as ExistingCopy | null;
  // A copy stored encrypted with its details, or stored plain, is complete;
  // one named as encrypted without its details is made again.
  if (existing && (existing.encryption_version !== null || !existing.storage_path.endsWith(".svxe"))) return existing.id;

  const url = await env.resolvePlaybackUrl(source.id);
  if (!url) throw new Error(SAVED_COPY_TEXT.notUnlocked);
  let bytes: ArrayBuffer;
  let type: string;
  try {
    const r = await env.fetch(url);
    if (!r.ok) throw new Error(String(r.status));
    type = r.headers.get("Content-Type") || "audio/mpeg";
    bytes = await r.arrayBuffer();
  } catch {
    throw new Error(SAVED_COPY_TEXT.unreadable);
  }
  const file = new File([bytes], savedFileName(source.title, source.format), { type });
  const { trackId } = await env.upload({
    file,
    userId,
    meta: { title: source.title ?? "", artist: source.artist ?? "", album: source.album ?? "", year: "" },
    info: { duration: source.duration ?? 0, bitrate: source.bitrate ?? 0, format: source.format ?? "", bpm: null },
    cover: await coverCopy(source.cover_art_path, env),
  });

  const linked = await client.from("tracks").update({ source_track_id: source.id }).eq("id", trackId);
  if (linked.error) throw new Error(linked.error.message);
  if (existing) {
    await client.storage.from("tracks").remove([existing.storage_path]).catch(() => {});
    await client.from("tracks").delete().eq("id", existing.id);
  }
  env.dispatch(new Event("sonvex:refresh"));
  return trackId;
}
