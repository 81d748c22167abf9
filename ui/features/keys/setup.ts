// Setting up the account key with its recovery phrase, and restoring it
// from the phrase. The key itself stays in the native layer: the page sees
// only the 24 words, once.

import type { AuthError, SupabaseClient, User } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";
import { invokeCommand } from "@/lib/native";
import { userKeyRow } from "./key-status";

// The desktop's credential store as the texts name it.
export const STORE_NAME = "your desktop's keyring";

// Whom the key page is for, from the backend's answer about the signed-in
// user: nobody when there is no session or the backend no longer takes it
// (the session guard then leads to sign-in); a failed read is neither.
export type PageUser = { id: string } | "none" | "failed";

// The client's error for "no session", told by its name as the client's own
// isAuthSessionMissingError does: this module is loaded before the client's
// library and takes nothing from it but types.
const sessionMissing = (e: AuthError) => e.name === "AuthSessionMissingError";

export function pageUser(answer: { data: { user: User | null }; error: AuthError | null }): PageUser {
  if (answer.data.user) return { id: answer.data.user.id };
  const e = answer.error;
  if (!e || sessionMissing(e) || e.status === 401 || e.status === 403) return "none";
  return "failed";
}

export type PreparedSetup = { words: string[]; fresh: boolean };

export const prepareSetup = (userId: string, reset: boolean) =>
  invokeCommand<PreparedSetup>("keys_prepare_setup", { userId, reset });

// Saves the key on this computer, publishes its record, then ends the
// pending setup (which removes the draft phrase) once the row stands.
export async function commitSetup(userId: string, client: SupabaseClient = getBackendClient()): Promise<void> {
  const record = await invokeCommand<Record<string, unknown>>("keys_commit_setup", { userId });
  const { error } = await client.from("user_keys").upsert({ ...record, user_id: userId }, { onConflict: "user_id" });
  if (error) throw new Error(error.message);
  await invokeCommand("keys_finish_setup", { userId });
}

export const NO_KEYS = "No encryption keys found for this account.";

export async function restoreFromPhrase(userId: string, phrase: string, client: SupabaseClient = getBackendClient()): Promise<void> {
  const { row, error } = await userKeyRow(userId, client);
  if (error) throw error;
  if (!row) throw new Error(NO_KEYS);
  await invokeCommand("keys_restore", {
    userId,
    phrase,
    keyId: row.key_id,
    recoverySalt: row.recovery_salt,
    recoveryWrappedAccountKey: row.recovery_wrapped_account_key,
  });
}

// Three positions of the 24 words to ask for: a Fisher-Yates shuffle of
// 0..23 driven by 24 random 32-bit values, the first three, ascending.
export function checkPositions(random: Uint32Array = crypto.getRandomValues(new Uint32Array(24))): number[] {
  const p = Array.from({ length: 24 }, (_, i) => i);
  for (let n = 23; n >= 1; n--) {
    const j = random[n] % (n + 1);
    [p[n], p[j]] = [p[j], p[n]];
  }
  return p.slice(0, 3).sort((a, b) => a - b);
}

export const WORDS_DONT_MATCH = "Those words don't match. Check your phrase and try again.";

export function checkWordsMatch(words: readonly string[], positions: readonly number[], typed: readonly string[]): boolean {
  return positions.every((pos, i) => (typed[i] ?? "").trim().toLowerCase() === words[pos]);
}
