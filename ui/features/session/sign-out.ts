// Signing out on this device. Every sign-out of the page comes here: the
// settings card, the account deletion, the key pages and giving up a
// half-finished sign-in at the second factor.
//
// The backend client keeps its session when the logout request fails (no
// connection, a 5xx, or a refresh of an expired token that fails first),
// and its sign-out then only answers the error. A user who signs out here
// must be signed out here whatever the network says, so the stored session
// is dropped all the same and the sign-in page says that the server could
// not be told. The client's "SIGNED_OUT" event then does the rest, as for
// any sign-out: the session guard stops the background work, resets the
// player (through "sonvex:signed-out") and shows /sign-in, and the query
// cache is emptied.

import type { SupabaseClient } from "@supabase/supabase-js";
import { dropStoredSession, getBackendClient } from "@/lib/backend/client";

type Auth = SupabaseClient["auth"];

export const SERVER_NOT_TOLD =
  "You’re signed out on this computer, but Sonvex couldn’t reach the server to end the session there. Check your connection.";

// Whether the server ended the session (or had none to end).
export type SignOutOutcome = { serverTold: boolean };

// Ends the session on this device through `auth`; `beforeDrop` runs once the
// server is known not to have been told, before the session is dropped and
// the sign-out event leaves the page.
export async function endSession(auth: Auth, beforeDrop: () => void = () => {}): Promise<SignOutOutcome> {
  let serverTold = false;
  try {
    serverTold = !(await auth.signOut({ scope: "local" })).error;
  } catch {
    serverTold = false;
  }
  if (serverTold) return { serverTold };
  beforeDrop();
  await dropStoredSession(auth);
  return { serverTold };
}

// What the sign-in page tells after a sign-out that the server did not
// hear of; gone once someone signs in again.
let notice: string | null = null;
let watching = false;

export const signOutNotice = () => notice;

function announce(text: string): void {
  notice = text;
  if (watching) return;
  watching = true;
  getBackendClient().auth.onAuthStateChange((event) => {
    if (event === "SIGNED_IN") notice = null;
  });
}

// Signs out on this device. After an account deletion there is nothing left
// at the server to end, so nothing is said (`quiet`).
export async function signOutOnThisDevice(opts: { quiet?: boolean } = {}): Promise<SignOutOutcome> {
  notice = null;
  return endSession(getBackendClient().auth, () => {
    if (!opts.quiet) announce(SERVER_NOT_TOLD);
  });
}
