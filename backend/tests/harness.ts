// One backend per test file, back to the migrated template before each
// test; supabase-js clients that keep their session in memory.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { startBackend, type BackendOptions, type RunningBackend } from "../src/backend.js";

export function useBackend(options: BackendOptions = {}): { readonly b: RunningBackend } {
  const holder: { b?: RunningBackend } = {};
  beforeAll(async () => {
    holder.b = await startBackend({ test: true, ...options });
  });
  afterAll(async () => {
    await holder.b?.close();
  });
  beforeEach(async () => {
    await holder.b?.reset();
  });
  return {
    get b() {
      if (!holder.b) throw new Error("the backend is not started");
      return holder.b;
    },
  };
}

// A client as the page makes it, but with its session in memory.
export function client(b: RunningBackend, key: string = b.anonKey): SupabaseClient {
  const store = new Map<string, string>();
  return createClient(b.url, key, {
    auth: {
      autoRefreshToken: false,
      persistSession: true,
      detectSessionInUrl: false,
      flowType: "pkce",
      storageKey: "zprqmh-bscodwu-sbdx",
      storage: {
        getItem: (k) => store.get(k) ?? null,
        setItem: (k, v) => void store.set(k, v),
        removeItem: (k) => void store.delete(k),
      },
    },
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
}

// Runs SQL as the database owner (fixtures).
// Without parameters the text may hold several statements; the rows are the
// last one's.
export async function sql<T = Record<string, unknown>>(b: RunningBackend, text: string, params?: unknown[]): Promise<T[]> {
  return b.services.db.asOwner(async (tx) => {
    if (params) return (await tx.query<T>(text, params)).rows;
    const results = await tx.exec(text);
    return (results.at(-1)?.rows ?? []) as T[];
  });
}
