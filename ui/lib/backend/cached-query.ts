// The per-user query cache of the pages: one entry per query name and
// dependency list, fresh for 30 seconds, marked stale by "sonvex:refresh" and
// emptied when the user signs out.

import { useEffect, useRef, useState } from "react";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { loadBackendClient } from "@/lib/backend/client";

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

// Loads under way, per key, for one user; each belongs to a generation of
// the cache, which "sonvex:refresh" and a sign-out end, so that a load that
// began before them is not taken for a fresh one.
const loading = new Map<string, { userId: string; generation: number; value: Promise<unknown> }>();
let generation = 0;

export function markAllStale(): void {
  for (const e of cache.values()) e.stale = true;
  generation++;
}

export function clearQueryCache(): void {
  cache.clear();
  loading.clear();
  generation++;
  knownUser = null;
}

// The key's value for `user`: the load already under way in this generation,
// or a new one, stored in the cache when it ends.
function load<T>(key: string, loader: Loader<T>, client: SupabaseClient, user: User): Promise<T> {
  const going = loading.get(key);
  if (going && going.userId === user.id && going.generation === generation) return going.value as Promise<T>;
  const at = generation;
  const value = loader(client, user).then((v) => {
    if (at === generation) storeEntry(key, user.id, v, Date.now());
    return v;
  });
  const entry = { userId: user.id, generation: at, value };
  loading.set(key, entry);
  const done = () => {
    if (loading.get(key) === entry) loading.delete(key);
  };
  value.then(done, done);
  return value;
}

// A page's query, by name, loader and dependency list as the page's
// useCachedQuery names it.
export type PageQuery<T = unknown> = { name: string; loader: Loader<T>; deps?: readonly unknown[] };

// Starts `queries` for `user` unless their values are fresh or already on
// the way; the pages' hooks then take these loads' values.
export function startQueries(queries: readonly PageQuery[], client: SupabaseClient, user: User): void {
  for (const { name, loader, deps = [] } of queries) {
    const key = cacheKey(name, deps);
    const entry = entryFor(key, user.id);
    if (entry && isFresh(entry, Date.now())) continue;
    void load(key, loader, client, user).catch(() => {
      // The page's own hook meets the failure when it takes this load.
    });
  }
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
  void loadBackendClient().then((client) =>
    client.auth.onAuthStateChange((event, session) => {
      if (event === "SIGNED_OUT") clearQueryCache();
      else if (session?.user) sessionUserIs(session.user.id);
    }),
  );
}

export type Loader<T> = (client: SupabaseClient, user: User) => Promise<T>;

// The value is the current key's only: when the key changes, the hook shows
// the new key's cached value, or null until it has loaded, and never the
// previous key's meanwhile.
export function useCachedQuery<T>(name: string, loader: Loader<T>, deps: readonly unknown[] = []): T | null {
  const key = cacheKey(name, deps);
  const [shown, setShown] = useState<{ key: string; value: T | null }>(() => ({ key, value: initialValue(key) as T | null }));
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
      const client = await loadBackendClient();
      const { data } = await client.auth.getSession();
      const user = data.session?.user;
      if (!user || !current) return;
      if (user.id !== knownUser) sessionUserIs(user.id);
      const entry = entryFor(key, user.id);
      if (entry) {
        setShown({ key, value: entry.data as T });
        if (isFresh(entry, Date.now())) return;
      }
      const loaded = await load(key, loaderRef.current, client, user);
      if (current) setShown({ key, value: loaded });
    })();
    return () => {
      current = false;
    };
  }, [key, refreshes]);

  return shown.key === key ? shown.value : (initialValue(key) as T | null);
}
