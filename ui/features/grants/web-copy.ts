// The web copy of an encrypted track: a decrypted copy in storage that the
// owner switches on for players that cannot decrypt, and off again.

import type { SupabaseClient } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";
import { invokeCommand } from "@/lib/native";
import { backendAnonKey, backendUrl } from "@/lib/settings";
import { forgetRow, webPlaybackSource } from "@/features/playback/playback";
import type { WebPlaybackSource } from "@/features/playback/sources";

export const WEB_COPY_TEXT = {
  signInFirst: "Sign in first.",
  notRemoved: "Couldn't delete the web copy, so web playback stays on. Try again.",
} as const;

const CONTENT_TYPES: Record<string, string> = {
  mp3: "audio/mpeg",
  wav: "audio/wav",
  wave: "audio/wav",
  m4a: "audio/mp4",
  flac: "audio/flac",
  aac: "audio/aac",
  aiff: "audio/aiff",
  aif: "audio/aiff",
  ogg: "audio/ogg",
};

export function webCopyContentType(ext: string): string {
  return CONTENT_TYPES[ext] ?? "application/octet-stream";
}

// The web copy's extension: the original file name's (letters and digits
// only, lower case), else the format's ("mpeg" read as "mp3"), else "mp3".
export function webCopyExtension(row: { original_filename: string | null; format: string | null }): string {
  const name = row.original_filename ?? "";
  const dot = name.lastIndexOf(".");
  if (dot >= 0) {
    const ext = name.slice(dot + 1);
    if (/^[A-Za-z0-9]+$/.test(ext)) return ext.toLowerCase();
  }
  const format = (row.format ?? "").toLowerCase().replace("mpeg", "mp3");
  if (/^[a-z0-9]+$/.test(format)) return format;
  return "mp3";
}

export const webCopyPath = (userId: string, trackId: string, ext: string) => `${userId}/web/${trackId}.${ext}`;

export type WebCopyEnv = {
  client(): SupabaseClient;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  source(trackId: string): Promise<WebPlaybackSource>;
  forgetRow(trackId: string): void;
  now(): Date;
};

export const defaultWebCopyEnv: WebCopyEnv = {
  client: getBackendClient,
  invoke: (command, args) => invokeCommand(command, args),
  source: webPlaybackSource,
  forgetRow,
  now: () => new Date(),
};

export async function enableWebPlayback(trackId: string, env: WebCopyEnv = defaultWebCopyEnv): Promise<void> {
  const { userId, row, source, encryption } = await env.source(trackId);
  if (row.web_storage_path) return;
  const ext = webCopyExtension(row);
  const path = webCopyPath(userId, trackId, ext);
  const client = env.client();
  const { data } = await client.auth.getSession();
  if (!data.session) throw new Error(WEB_COPY_TEXT.signInFirst);
  await env.invoke<null>("web_copy_upload", {
    args: {
      userId,
      trackId,
      source,
      encryption,
      path,
      contentType: webCopyContentType(ext),
      supabaseUrl: backendUrl(),
      anonKey: backendAnonKey(),
      accessToken: data.session.access_token,
    },
  });
  const { error } = await client
    .from("tracks")
    .update({ web_storage_path: path, web_enabled_at: env.now().toISOString() })
    .eq("id", trackId);
  if (error) {
    await client.storage.from("tracks").remove([path]).catch(() => {});
    throw new Error(error.message);
  }
  env.forgetRow(trackId);
}

// Clears the row, then deletes the decrypted copy. When the copy cannot be
// deleted the row gets its path back, so that the copy left in storage is
// still known and can be removed by switching off again.
export async function disableWebPlayback(trackId: string, env: WebCopyEnv = defaultWebCopyEnv): Promise<void> {
  const client = env.client();
  const read = await client.from("tracks").select("web_storage_path, web_enabled_at").eq("id", trackId).maybeSingle();
  if (read.error) throw new Error(read.error.message);
  const row = read.data as { web_storage_path: string | null; web_enabled_at: string | null } | null;
  const path = row?.web_storage_path;
  if (!path) return;
  const cleared = await client.from("tracks").update({ web_storage_path: null, web_enabled_at: null }).eq("id", trackId);
  if (cleared.error) throw new Error(cleared.error.message);
  let removed: boolean;
  try {
    const { error } = await client.storage.from("tracks").remove([path]);
    removed = !error;
  } catch {
    removed = false;
  }
  env.forgetRow(trackId);
  if (!removed) {
    await client.from("tracks").update({ web_storage_path: path, web_enabled_at: row.web_enabled_at }).eq("id", trackId);
    throw new Error(WEB_COPY_TEXT.notRemoved);
  }
}
