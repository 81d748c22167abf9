// The page's one backend client. Every backend call of the page goes
// through it: authentication, tables, functions, storage and realtime.

import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { backendAnonKey, backendUrl } from "@/lib/settings";

// Where the client keeps the session (and the code verifier of an OAuth
// sign-in in progress) in local storage.
export const SESSION_STORAGE_KEY = "zprqmh-bscodwu-sbdx";

let client: SupabaseClient | undefined;

export function getBackendClient(): SupabaseClient {
  client ??= createClient(backendUrl(), backendAnonKey(), {
    auth: {
      autoRefreshToken: true,
      persistSession: true,
      detectSessionInUrl: false,
      flowType: "pkce",
      storageKey: SESSION_STORAGE_KEY,
    },
  });
  return client;
}

// For tests: the next getBackendClient() makes a new client.
export function forgetBackendClient(): void {
  client = undefined;
}
