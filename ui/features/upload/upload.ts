// Bringing one audio file into the user's library: its fingerprint and
// duplicate tag, the duplicate check, the stored object (plain in storage,
// or encrypted through the native staged upload) and the track row.

import type { SupabaseClient } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";
import { invokeCommand } from "@/lib/native";
import { backendAnonKey, backendUrl } from "@/lib/settings";
import { localKeyId } from "@/features/keys/key-status";
import { plainFailure } from "@/lib/plain-failure";

export const WHOLE_HASH_LIMIT = 8_388_608;
export const HASH_EDGE = 4_194_304;
export const SLICE_BYTES = 8_388_608;

export const UPLOAD_TEXT = {
  duplicate: "This track is already in your library.",
  noConnection: "Couldn't reach Sonvex. Check your connection.",
  unlockFirst: "Unlock your encrypted music on this computer first (scan the code with your iPhone).",
  unreadable: "Couldn't read the file: ",
  signInAgain: "Sign in again to upload.",
  fileFailed: "Couldn't upload the file. Check your connection and try again.",
  coverFailed: "Couldn't upload the cover picture, so the track wasn't added. Try again, or upload it without the cover.",
  rowFailed: "Couldn't add the track to your library. Check your connection and try again.",
  unsettled: "Couldn't tell whether the track was added to your library. Check your connection, then press Retry.",
} as const;

export type TrackMeta = { title: string; artist: string; album: string; year: string };
export type TrackInfo = { duration: number; bitrate: number; format: string; bpm: number | null };

// What the stored file adds to the track row, and whether its waveform may
// be computed from the file in the page.
export type StoredResult = { storage_path: string; extra: Record<string, unknown>; shareWaveform: boolean };

// A failed upload because the library holds the file already; carries the
// id of the track that holds it.
export class DuplicateTrackError extends Error {
  constructor(readonly trackId: string) {
    super(UPLOAD_TEXT.duplicate);
  }
}

// What uploads need of the page: the backend client, the program's
// commands (and the raw call of upload_append), the key on this computer.
export type UploadEnv = {
  client(): SupabaseClient;
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  append(token: string, bytes: ArrayBuffer): Promise<void>;
  localKeyId(userId: string): Promise<string | null>;
  randomId(): string;
  backendUrl(): string;
  anonKey(): string;
  warn(...args: unknown[]): void;
};

async function appendSlice(token: string, bytes: ArrayBuffer): Promise<void> {
  const { invoke } = await import("@/lib/shell/core");
  try {
    await invoke<null>("upload_append", bytes, { headers: { "x-upload-token": token } });
  } catch (failure) {
    throw new Error(typeof failure === "string" ? failure : failure instanceof Error ? failure.message : String(failure));
  }
}

export const defaultUploadEnv: UploadEnv = {
  client: getBackendClient,
  invoke: (command, args) => invokeCommand(command, args),
  append: appendSlice,
  localKeyId: (userId) => localKeyId(userId),
  randomId: () => crypto.randomUUID(),
  backendUrl,
  anonKey: backendAnonKey,
  warn: (...args) => console.warn(...args),
};

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

const hex = (digest: ArrayBuffer) => [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");

// SHA-256 of the whole file up to 8 MiB; of a larger one, of its first and
// last 4 MiB followed by its size as decimal text. 64 lower-case hex digits.
export async function fingerprint(file: Blob): Promise<string> {
  if (file.size <= WHOLE_HASH_LIMIT) return hex(await crypto.subtle.digest("SHA-256", await file.arrayBuffer()));
  const head = new Uint8Array(await file.slice(0, HASH_EDGE).arrayBuffer());
  const tail = new Uint8Array(await file.slice(file.size - HASH_EDGE).arrayBuffer());
  const size = new TextEncoder().encode(String(file.size));
  const all = new Uint8Array(head.length + tail.length + size.length);
  all.set(head, 0);
  all.set(tail, head.length);
  all.set(size, head.length + tail.length);
  return hex(await crypto.subtle.digest("SHA-256", all));
}

// The account's key row: "none" when the account never set up encryption.
async function accountKey(userId: string, env: UploadEnv): Promise<"none" | "some" | "failed"> {
  const { data, error } = await env.client().from("user_keys").select("key_id").eq("user_id", userId).limit(1).maybeSingle();
  if (error) return "failed";
  return data ? "some" : "none";
}

// The tag stored as content_hash: keyed by the account key where this
// computer holds it, "p1:" and the fingerprint for an account without any
// key, none otherwise.
export async function duplicateTag(fp: string, userId: string, env: UploadEnv = defaultUploadEnv): Promise<string | null> {
  if (await env.localKeyId(userId)) {
    return (await env.invoke<string | null>("dedupe_tag", { userId, fingerprint: fp })) ?? null;
  }
  return (await accountKey(userId, env)) === "none" ? `p1:${fp}` : null;
}

export type DuplicateCheck = { duplicateId: string | null; tag: string | null };

export async function findDuplicateTrack(file: File, userId: string, env: UploadEnv = defaultUploadEnv): Promise<DuplicateCheck> {
  let tag: string | null = null;
  try {
    tag = await duplicateTag(await fingerprint(file), userId, env);
  } catch {
    tag = null;
  }
  const query = env.client().from("tracks").select("id").eq("user_id", userId);
  const { data, error } = await (tag
    ? query.eq("content_hash", tag)
    : query.eq("original_filename", file.name).eq("file_size", file.size)
  )
    .limit(1)
    .maybeSingle();
  // Without an answer the check did not happen: uploading anyway could
  // store the same file twice.
  if (error) throw new Error(UPLOAD_TEXT.noConnection);
  return { duplicateId: (data as { id: string } | null)?.id ?? null, tag };
}

// The last extension of a name in lower case, or "" when it has none.
export function lastExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 || dot === name.length - 1 ? "" : name.slice(dot + 1).toLowerCase();
}

export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

// What a failed attempt may have left in the backend: objects that no row
// names yet, and the track row when its insert went unanswered. The next
// attempt (or the item's removal) settles it first.
export type Leftover = { trackId: string; userId: string; objects: { bucket: "tracks" | "covers"; path: string }[]; rowUnknown: boolean };

export class UploadFailure extends Error {
  constructor(
    message: string,
    readonly leftover: Leftover | null = null,
    readonly coverFailed = false,
  ) {
    super(message);
  }
}

// Removes objects that no row names; answers those that stay.
async function removeObjects(client: SupabaseClient, objects: Leftover["objects"]): Promise<Leftover["objects"]> {
  const stay: Leftover["objects"] = [];
  for (const o of objects) {
    const r = await client.storage
      .from(o.bucket)
      .remove([o.path])
      .catch((e: unknown) => ({ error: e }));
    if (r.error) stay.push(o);
  }
  return stay;
}

// Whether the track's row is in the backend: null when that cannot be read.
async function rowHeld(client: SupabaseClient, trackId: string, userId: string): Promise<{ storage_path: string; encryption_version: number | null } | false | null> {
  const { data, error } = await client.from("tracks").select("storage_path, encryption_version").eq("id", trackId).eq("user_id", userId).maybeSingle();
  if (error) return null;
  return (data as { storage_path: string; encryption_version: number | null } | null) ?? false;
}

// Settles what an earlier attempt left: answers the track when its row is
// there after all, else removes its objects. Fails when the backend cannot
// be read, or an object cannot be removed, keeping what is left.
export async function settleLeftover(left: Leftover, env: UploadEnv = defaultUploadEnv): Promise<{ trackId: string; stored: StoredResult } | null> {
  const client = env.client();
  if (left.rowUnknown) {
    const held = await rowHeld(client, left.trackId, left.userId);
    if (held === null) throw new UploadFailure(UPLOAD_TEXT.unsettled, left);
    if (held) {
      return { trackId: left.trackId, stored: { storage_path: held.storage_path, extra: {}, shareWaveform: held.encryption_version === null && !held.storage_path.endsWith(".svxe") } };
    }
  }
  const stay = await removeObjects(client, left.objects);
  if (stay.length > 0) throw new UploadFailure(UPLOAD_TEXT.fileFailed, { ...left, objects: stay, rowUnknown: false });
  return null;
}

// Gives up an attempt after `text`: what it stored goes; what cannot be
// removed now stays with the failure for the next attempt.
async function giveUp(client: SupabaseClient, left: Leftover, text: string, coverFailed = false): Promise<never> {
  const stay = await removeObjects(client, left.objects);
  throw new UploadFailure(text, stay.length > 0 ? { ...left, objects: stay, rowUnknown: false } : null, coverFailed);
}

async function storePlain(file: File, userId: string, trackId: string, env: UploadEnv): Promise<StoredResult> {
  const path = `${userId}/${trackId}.${lastExtension(file.name) || "mp3"}`;
  const client = env.client();
  const { error } = await client.storage.from("tracks").upload(path, file, { upsert: false });
  // An unanswered upload may have stored the file all the same.
  if (error) await giveUp(client, { trackId, userId, objects: [{ bucket: "tracks", path }], rowUnknown: false }, plainFailure(error, UPLOAD_TEXT.fileFailed));
  return { storage_path: path, extra: {}, shareWaveform: true };
}

type UploadAnswer = {
  storage_path: string;
  encryption_version: number;
  key_id: string;
  file_id: string;
  wrapped_file_key: string;
  chunk_size: number;
  plaintext_size: number;
  encrypted_size: number;
};

// The byte ranges in which a file of `size` bytes is sent.
export function sliceRanges(size: number, slice: number = SLICE_BYTES): [number, number][] {
  const out: [number, number][] = [];
  for (let at = 0; at < size; at += slice) out.push([at, Math.min(size, at + slice)]);
  return out;
}

async function storeEncrypted(file: File, userId: string, trackId: string, env: UploadEnv): Promise<StoredResult> {
  const token = await env.invoke<string>("upload_begin");
  try {
    // One slice in memory at a time; the native side assembles the file.
    for (const [from, to] of sliceRanges(file.size)) {
      await env.append(token, await file.slice(from, to).arrayBuffer());
    }
  } catch (e) {
    await env.invoke("upload_cancel", { token }).catch(() => {});
    throw new Error(UPLOAD_TEXT.unreadable + message(e));
  }
  const { data } = await env.client().auth.getSession();
  const session = data.session;
  if (!session) {
    await env.invoke("upload_cancel", { token }).catch(() => {});
    throw new Error(UPLOAD_TEXT.signInAgain);
  }
  const answer = await env.invoke<UploadAnswer>("upload_finish", {
    args: { token, userId, trackId, supabaseUrl: env.backendUrl(), anonKey: env.anonKey(), accessToken: session.access_token },
  });
  const { storage_path, ...extra } = answer;
  return { storage_path, extra, shareWaveform: false };
}

// `leftover`: what an earlier attempt of the same item left, settled first.
export type UploadInput = { file: File; userId: string; meta: TrackMeta; info: TrackInfo; cover: File | null; leftover?: Leftover | null };

const orNull = <T>(v: T | "" | 0 | null | undefined): T | null => (v === "" || v === 0 || v === null || v === undefined ? null : v);

// The columns of the new track's row.
// The longest title, artist or album the backend keeps (characters, as
// the site's track edit counts them); a longer tag is cut, not refused.
export const TRACK_TEXT_MAX = 200;
const clip = (t: string) => (t.length <= TRACK_TEXT_MAX ? t : [...t].slice(0, TRACK_TEXT_MAX).join("").trimEnd());

export function trackRow(input: UploadInput, trackId: string, stored: StoredResult, coverPath: string | null, tag: string | null) {
  const { file, userId, meta, info } = input;
  const year = meta.year.trim() === "" ? null : Number.parseInt(meta.year, 10);
  return {
    id: trackId,
    user_id: userId,
    title: clip(meta.title.trim() || withoutExtension(file.name)),
    artist: orNull(clip(meta.artist.trim())),
    album: orNull(clip(meta.album.trim())),
    year: Number.isFinite(year) ? year : null,
    duration: orNull(info.duration),
    bitrate: orNull(info.bitrate),
    format: orNull(info.format),
    bpm: orNull(info.bpm),
    file_size: file.size,
    storage_path: stored.storage_path,
    original_filename: file.name,
    cover_art_path: coverPath,
    // Written with the row, so that a track never lacks its duplicate tag
    // while the upload reports success.
    content_hash: tag,
    ...stored.extra,
  };
}

export async function uploadTrack(input: UploadInput, env: UploadEnv = defaultUploadEnv): Promise<{ trackId: string; stored: StoredResult }> {
  const { file, userId, cover } = input;
  if (input.leftover) {
    const earlier = await settleLeftover(input.leftover, env);
    if (earlier) return earlier;
  }
  const { duplicateId, tag } = await findDuplicateTrack(file, userId, env);
  if (duplicateId) throw new DuplicateTrackError(duplicateId);

  const trackId = env.randomId();
  let stored: StoredResult;
  if (await env.localKeyId(userId)) {
    stored = await storeEncrypted(file, userId, trackId, env);
  } else {
    const key = await accountKey(userId, env);
    if (key === "failed") throw new Error(UPLOAD_TEXT.noConnection);
    if (key === "some") throw new Error(UPLOAD_TEXT.unlockFirst);
    stored = await storePlain(file, userId, trackId, env);
  }

  const client = env.client();
  const left: Leftover = { trackId, userId, objects: [{ bucket: "tracks", path: stored.storage_path }], rowUnknown: false };
  let coverPath: string | null = null;
  if (cover) {
    const path = `${userId}/${trackId}.${cover.type.split("/")[1] || "jpg"}`;
    left.objects.push({ bucket: "covers", path });
    const { error } = await client.storage.from("covers").upload(path, cover, { upsert: true, contentType: cover.type });
    // The track is not added without the picture the user saw on the item:
    // the user retries, or goes on without it.
    if (error) {
      env.warn("[upload] cover upload failed", error.message);
      await giveUp(client, left, UPLOAD_TEXT.coverFailed, true);
    }
    coverPath = path;
  }

  const { error } = await client.from("tracks").insert(trackRow(input, trackId, stored, coverPath, tag));
  if (error) {
    // An unanswered insert may have been made: what the backend holds
    // decides whether the stored objects go.
    const held = await rowHeld(client, trackId, userId);
    if (held === null) throw new UploadFailure(UPLOAD_TEXT.unsettled, { ...left, rowUnknown: true });
    if (!held) await giveUp(client, left, plainFailure(error, UPLOAD_TEXT.rowFailed));
  }
  return { trackId, stored };
}
