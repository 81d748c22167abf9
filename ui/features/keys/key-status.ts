// Whether this computer holds the account key, and the public key kept
// published beside it.

import type { SupabaseClient } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";
import { invokeCommand } from "@/lib/native";

export type KeyStatus = "ready" | "needsRestore" | "none" | "unknown";

// The id of the account key stored on this computer, or null.
export async function localKeyId(userId: string): Promise<string | null> {
  try {
    return (await invokeCommand<string | null>("keys_local_id", { userId })) ?? null;
  } catch {
    return null;
  }
}

export type UserKeyRow = { key_id: string; recovery_salt: string; recovery_wrapped_account_key: string };

// The account's key row: the row, null when there is none, or an error.
export async function userKeyRow(
  userId: string,
  client: SupabaseClient = getBackendClient(),
): Promise<{ row: UserKeyRow | null; error: Error | null }> {
  const { data, error } = await client
    .from("user_keys")
    .select("key_id, recovery_salt, recovery_wrapped_account_key")
    .eq("user_id", userId)
    .maybeSingle();
  if (error) return { row: null, error: new Error(error.message) };
  return { row: (data as UserKeyRow | null) ?? null, error: null };
}

export function decideKeyStatus(local: string | null, row: UserKeyRow | null, rowFailed: boolean): KeyStatus {
  if (rowFailed) return local ? "ready" : "unknown";
  if (!row) return "none";
  return local === row.key_id ? "ready" : "needsRestore";
}

export async function keyStatus(userId: string): Promise<KeyStatus> {
  const [local, { row, error }] = await Promise.all([localKeyId(userId), userKeyRow(userId)]);
  return decideKeyStatus(local, row, error !== null);
}

// Publishes this computer's public key when the account's row is for the
// same key and holds another public key; writes nothing else.
export async function syncPublicKey(userId: string): Promise<void> {
  let local: { key_id: string; public_key: string } | null;
  try {
    local = await invokeCommand<{ key_id: string; public_key: string } | null>("keys_public_key", { userId });
  } catch {
    return;
  }
  if (!local) return;
  const client = getBackendClient();
  const { data, error } = await client.from("user_keys").select("key_id, public_key").eq("user_id", userId).maybeSingle();
  if (error || !data) return;
  const row = data as { key_id: string; public_key: string | null };
  if (row.key_id !== local.key_id || row.public_key === local.public_key) return;
  await client.from("user_keys").update({ public_key: local.public_key }).eq("user_id", userId).eq("key_id", local.key_id);
}
