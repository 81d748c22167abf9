// The page's one backend client. Every backend call of the page goes
// through it: authentication, tables, functions, storage and realtime.
//
// The client library is the largest part of the page's scripts and the
// first render draws nothing with it, so it arrives in a chunk of its own,
// fetched when something first asks for the client: the session guard's
// first check, right after the first render. The guard shows no route
// before that check has read the session, so the routes and what they
// render take the client with getBackendClient(); what may run sooner (the
// guard itself, the player, the fetch bridge, links handed over by the
// system) waits for loadBackendClient().

import type { SupabaseClient } from "@supabase/supabase-js";
import { backendAnonKey, backendUrl } from "@/lib/settings";

// Where the client keeps the session (and the code verifier of an OAuth
// sign-in in progress) in local storage.
export const SESSION_STORAGE_KEY = "zprqmh-bscodwu-sbdx";

// The backend settings that the page was built without: the anonymous key
// empty, or the backend URL on the reserved top-level domain "invalid"
// (RFC 6761, section 6.4: it never resolves), as the committed placeholder
// is. The root layout shows MissingSettingsPage instead of the routes when
// any is missing; native/config/build-settings.mjs decides the same way for
// scripts/run.
export type BackendSetting = "SONVEX_BACKEND_URL" | "SONVEX_BACKEND_ANON_KEY";

export function missingBackendSettings(url: string, anonKey: string): BackendSetting[] {
  const missing: BackendSetting[] = [];
  let host = "";
  try {
    host = new URL(url).hostname;
  } catch {
    // Not a URL at all: as good as none.
  }
  if (host === "" || host === "invalid" || host.endsWith(".invalid")) missing.push("SONVEX_BACKEND_URL");
  if (anonKey === "") missing.push("SONVEX_BACKEND_ANON_KEY");
  return missing;
}

let client: SupabaseClient | undefined;
let loading: Promise<SupabaseClient> | undefined;

// The client, once its library has loaded.
export function loadBackendClient(): Promise<SupabaseClient> {
  const missing = missingBackendSettings(backendUrl(), backendAnonKey());
  if (missing.length > 0) return Promise.reject(new Error(`The page was built without ${missing.join(" and ")}`));
  loading ??= import("@supabase/supabase-js").then(
    ({ createClient }) =>
      (client ??= createClient(backendUrl(), backendAnonKey(), {
        auth: {
          autoRefreshToken: true,
          persistSession: true,
          detectSessionInUrl: false,
          flowType: "pkce",
          storageKey: SESSION_STORAGE_KEY,
        },
      })),
    (e: unknown) => {
      // A chunk that did not arrive is asked for again next time.
      loading = undefined;
      throw e;
    },
  );
  return loading;
}

// The client, for code that runs once the session guard has read the
// session (and with it loaded the client).
export function getBackendClient(): SupabaseClient {
  if (!client) throw new Error("The backend client is used before it has loaded");
  return client;
}

// For tests: the next loadBackendClient() makes a new client.
export function forgetBackendClient(): void {
  client = undefined;
  loading = undefined;
}

// The client's own removal of its session: the same step its sign-out takes
// after a logout request that succeeded, with the "SIGNED_OUT" event. Where
// a client has no such step, the stored session is removed by hand; the
// guard's next check then finds no session and signs the page out.
export async function dropStoredSession(auth: SupabaseClient["auth"]): Promise<void> {
  const own = (auth as unknown as { _removeSession?: () => Promise<void> })._removeSession;
  if (typeof own === "function") {
    await own.call(auth);
    return;
  }
  for (const suffix of ["", "-code-verifier", "-user"]) window.localStorage.removeItem(SESSION_STORAGE_KEY + suffix);
}
