// Key grants for the people a track is shared with: while the owner's app
// runs, every recipient the backend lists as still waiting gets the track's
// file key sealed for their public key on this computer.

import type { SupabaseClient } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";
import { invokeCommand, isNativeShell } from "@/lib/native";

export const GRANT_BATCH = 100;
export const GRANT_INTERVAL_MS = 30_000;

export type MissingGrant = {
  track_id: string;
  file_id: string;
  recipient_user_id: string;
  recipient_key_id: string;
  recipient_public_key: string;
};

type TrackKeys = { id: string; file_id: string | null; key_id: string | null; wrapped_file_key: string | null };

export type GrantItem = {
  trackId: string;
  fileId: string;
  keyId: string;
  wrappedFileKey: string;
  recipientUserId: string;
  recipientKeyId: string;
  recipientPublicKey: string;
};

export type WrappedGrant = {
  track_id: string;
  file_id: string;
  recipient_user_id: string;
  recipient_key_id: string;
  wrapped_key: string;
};

export type GrantEnv = {
  client(): SupabaseClient;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  error(...args: unknown[]): void;
};

export const defaultGrantEnv: GrantEnv = {
  client: getBackendClient,
  invoke: (command, args) => invokeCommand(command, args),
  error: (...args) => console.error(...args),
};

// One item per missing grant whose track still has that file and its key
// details; a grant asked for an older file waits until the backend asks
// again with the current one.
export function grantItems(missing: MissingGrant[], tracks: TrackKeys[]): GrantItem[] {
  const byId = new Map(tracks.map((t) => [t.id, t]));
  return missing.flatMap((m) => {
    const t = byId.get(m.track_id);
    if (!t || t.file_id !== m.file_id || !t.key_id || !t.wrapped_file_key) return [];
    return [
      {
        trackId: m.track_id,
        fileId: m.file_id,
        keyId: t.key_id,
        wrappedFileKey: t.wrapped_file_key,
        recipientUserId: m.recipient_user_id,
        recipientKeyId: m.recipient_key_id,
        recipientPublicKey: m.recipient_public_key,
      },
    ];
  });
}

export async function grantPass(env: GrantEnv = defaultGrantEnv): Promise<void> {
  const client = env.client();
  const { data: auth } = await client.auth.getSession();
  const userId = auth.session?.user.id;
  if (!userId) return;

  const { data: missing, error } = await client.rpc("missing_track_key_grants");
  const rows = (missing as MissingGrant[] | null) ?? [];
  if (error || rows.length === 0) return;

  const ids = [...new Set(rows.map((r) => r.track_id))];
  const { data: tracks, error: tracksError } = await client.from("tracks").select("id, file_id, key_id, wrapped_file_key").in("id", ids);
  if (tracksError) return;
  const items = grantItems(rows, (tracks as TrackKeys[] | null) ?? []);
  if (items.length === 0) return;

  const wrapped = (await env.invoke<WrappedGrant[] | null>("grants_wrap", { userId, items })) ?? [];
  for (let at = 0; at < wrapped.length; at += GRANT_BATCH) {
    const batch = wrapped.slice(at, at + GRANT_BATCH).map((g) => ({ ...g, granter_user_id: userId }));
    const { error: upsertError } = await client.from("track_key_grants").upsert(batch, { onConflict: "track_id,recipient_user_id" });
    if (upsertError) env.error("[grants] upsert failed:", upsertError.message);
  }
}

// One pass at a time: a request while a pass runs marks one more pass due
// and joins the running cycle, which ends after a pass with no mark.
export function cycleRunner(pass: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | null = null;
  let again = false;
  return () => {
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      try {
        do {
          again = false;
          try {
            await pass();
          } catch {
            // Cycles never report; the next one tries again.
          }
        } while (again);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}

const runCycle = cycleRunner(() => grantPass());

// Asks for a grant cycle; settles when the cycle it joined, and any cycle
// asked for meanwhile, has finished.
export function requestGrantSync(): Promise<void> {
  return runCycle();
}

let started = false;

// Runs a cycle now, then whenever the window gains focus and every 30
// seconds, for the page's life; later calls do nothing.
export function startGrantSync(): void {
  if (started || typeof window === "undefined" || !isNativeShell()) return;
  started = true;
  void requestGrantSync();
  window.addEventListener("focus", () => void requestGrantSync());
  window.setInterval(() => void requestGrantSync(), GRANT_INTERVAL_MS);
}
