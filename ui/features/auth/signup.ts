// Creating an account: the sign-up request with the link the confirmation
// mail carries, and the code that confirms the address.

import type { SupabaseClient } from "@supabase/supabase-js";
import { AUTH_CALLBACK } from "./oauth";

// The confirmation mail's link comes back to the program as the sign-in
// return (the page's own origin is no address a mail client can open).
export const SIGN_UP_REDIRECT = AUTH_CALLBACK;

export async function signUp(client: SupabaseClient, email: string, password: string): Promise<{ error: string | null }> {
  const { error } = await client.auth.signUp({ email, password, options: { emailRedirectTo: SIGN_UP_REDIRECT } });
  return { error: error ? error.message : null };
}
