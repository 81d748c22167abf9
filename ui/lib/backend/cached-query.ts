// The per-user query cache of the pages: one entry per query name and
// dependency list, fresh for 30 seconds, marked stale by "sonvex:refresh" and
// emptied when the user signs out.

import { useEffect, useRef, useState } from "react";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";

export const REFRESH_EVENT = "sonvex:refresh";
export const FRESH_MS = 30_000;

type Entry = { userId: string; data: unknown; at: number; stale: boolean };

const cache = new Map<string, Entry>();
// The user of the last session seen; entries of anyone else are never shown,
// not even on a first render before the session is read.
let knownUser: string | null = null;

export function cacheKey(name: string, deps: readonly unknown[]): string {
  return `${name}:${JSON.stringify(deps)}`;
}

// The entry a user may see: none for another user's.
export function entryFor(key: string, userId: string): Entry | undefined {
  const e = cache.get(key);
  return e && e.userId === userId ? e : undefined;
}

export function isFresh(e: Entry, now: number): boolean {
  return !e.stale && now - e.at < FRESH_MS;
}

export function storeEntry(key: string, userId: string, data: unknown, now: number): void {
  cache.set(key, { userId, data, at: now, stale: false });
}

export function markAllStale(): void {
  for (const e of cache.values()) e.stale = true;
}

export function clearQueryCache(): void {
  cache.clear();
  knownUser = null;
}

// A session of `userId` is current: other users' entries go.
export function sessionUserIs(userId: string): void {
  knownUser = userId;
  for (const [key, e] of cache) if (e.userId !== userId) cache.delete(key);
}

function initialValue(key: string): unknown {
  const e = cache.get(key);
  return e && e.userId === knownUser ? e.data : null;
}

let listening = false;
function listenOnce(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  window.addEventListener(REFRESH_EVENT, markAllStale);
  getBackendClient().auth.onAuthStateChange((event, session) => {
    if (event === "SIGNED_OUT") clearQueryCache();
    else if (session?.user) sessionUserIs(session.user.id);
  });
}

export type Loader<T> = (client: SupabaseClient, user: User) => Promise<T>;

export function useCachedQuery<T>(name: string, loader: Loader<T>, deps: readonly unknown[] = []): T | null {
  const key = cacheKey(name, deps);
  const [value, setValue] = useState<T | null>(() => initialValue(key) as T | null);
  const [refreshes, setRefreshes] = useState(0);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;

  useEffect(() => {
    listenOnce();
    const onRefresh = () => setRefreshes((n) => n + 1);
    window.addEventListener(REFRESH_EVENT, onRefresh);
    return () => window.removeEventListener(REFRESH_EVENT, onRefresh);
  }, []);

  useEffect(() => {
    let current = true;
    void (async () => {
      const client = getBackendClient();
      const { data } = await client.auth.getSession();
      const user = data.session?.user;
      if (!user || !current) return;
      if (user.id !== knownUser) sessionUserIs(user.id);
      const entry = entryFor(key, user.id);
      if (entry) {
        setValue(entry.data as T);
        if (isFresh(entry, Date.now())) return;
      }
      const loaded = await loaderRef.current(client, user);
      storeEntry(key, user.id, loaded, Date.now());
      if (current) setValue(loaded);
    })();
    return () => {
      current = false;
    };
  }, [key, refreshes]);

  return value;
}
