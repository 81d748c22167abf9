// Saving a copy of someone else's playlist. Other people's encrypted tracks
// go into it only as the user's own encrypted copies: until the user holds
// one of each, the site makes nothing and names the tracks to copy. They are
// copied here one after another (the first failure stops it, with its
// text), and the save is sent once more.

import type { ApiAnswer } from "@/features/sharing/api";
import type { SourceTrack } from "@/features/grants/saved-copy";

export const OWN_COPIES_NEEDED = "own_copies_needed";

type Refusal = { code?: unknown; tracks?: unknown };

const sources = (tracks: unknown): SourceTrack[] | null =>
  Array.isArray(tracks) && tracks.every((t) => t && typeof t === "object" && typeof (t as { id?: unknown }).id === "string") ? (tracks as SourceTrack[]) : null;

export async function saveWithOwnCopies<T>(send: () => Promise<ApiAnswer<T>>, copy: (source: SourceTrack) => Promise<string>): Promise<ApiAnswer<T>> {
  const first = await send();
  if (first.unreachable || first.ok) return first;
  const refusal = first.data as Refusal;
  const tracks = refusal.code === OWN_COPIES_NEEDED ? sources(refusal.tracks) : null;
  if (!tracks || tracks.length === 0) return first;
  for (const t of tracks) await copy(t);
  return send();
}

// The app's own encrypted copy, loaded when first needed.
export const makeOwnCopy = async (source: SourceTrack) => (await import("./encrypted-copy")).saveEncryptedCopy(source);
