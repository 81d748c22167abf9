// The sign-in form's decisions: how an identifier becomes an e-mail address,
// what a refused sign-in tells the user, what an Apple sign-in that came
// back failed says, and whether the account must pass a second factor.

import type { SupabaseClient } from "@supabase/supabase-js";
import { isRateLimited, TOO_MANY_TRIES } from "./rate-limit";

export type Factor = { id?: string; factor_type: string; status: string };

// Whether the account has a verified second factor the page can ask for.
export function hasVerifiedSecondFactor(factors: readonly Factor[] | null | undefined): boolean {
  return (factors ?? []).some((f) => f.status === "verified" && (f.factor_type === "totp" || f.factor_type === "webauthn"));
}

export function signInErrorText(message: string): string {
  const m = message.toLowerCase();
  if (m.includes("invalid login credentials") || m.includes("invalid credentials")) return "Incorrect email or password.";
  if (m.includes("email not confirmed")) return "Please verify your email before signing in. Check your inbox.";
  if (m.includes("user not found")) return "No account found.";
  return "Something went wrong. Please try again.";
}

// The form's error for the query it was opened with, or null.
export function callbackErrorText(error: string | null, description: string | null): string | null {
  if (error === "verification_failed") return "That verification link has expired. Sign in directly or request a new link.";
  if (error === "oauth_failed") {
    const d = (description ?? "").toLowerCase();
    if (["already", "exists", "linked", "registered"].some((w) => d.includes(w))) {
      return "You already have an account with this email. Sign in with your password instead.";
    }
    return "Apple sign-in failed. Please try again.";
  }
  return null;
}

export const NO_USERNAME_ACCOUNT = "No account found with that username.";
export const LOOKUP_UNREACHABLE = "Couldn't reach Sonvex. Check your connection and try again.";

// The e-mail address of an identifier: an identifier with an "@" anywhere
// is one (trimmed); anything else is a username, looked up on the site.
export async function emailForIdentifier(identifier: string, fetcher: typeof fetch = fetch): Promise<{ email: string } | { error: string }> {
  const id = identifier.trim();
  if (id.includes("@")) return { email: id };
  let response: Response;
  try {
    response = await fetcher("/api/username/lookup", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: id }),
    });
  } catch {
    return { error: LOOKUP_UNREACHABLE };
  }
  const body = (await response.json().catch(() => null)) as { email?: unknown; error?: unknown } | null;
  if (!response.ok) {
    return { error: typeof body?.error === "string" && body.error !== "" ? body.error : NO_USERNAME_ACCOUNT };
  }
  if (typeof body?.email !== "string" || body.email === "") return { error: LOOKUP_UNREACHABLE };
  return { email: body.email };
}

export type SignInOutcome = { error: string } | { next: "/sign-in/mfa" | "/dashboard" };

// The form's submit: the address, the password sign-in, then where to go.
export async function signIn(
  client: SupabaseClient,
  identifier: string,
  password: string,
  fetcher: typeof fetch = fetch,
): Promise<SignInOutcome> {
  const found = await emailForIdentifier(identifier, fetcher);
  if ("error" in found) return found;
  const { error } = await client.auth.signInWithPassword({ email: found.email, password });
  if (error) return { error: isRateLimited(error) ? TOO_MANY_TRIES : signInErrorText(error.message) };
  return { next: await afterSignInRoute(client) };
}

// After a password sign-in (or a new password): the second factor when the
// account has one, else the guard's checks.
export async function afterSignInRoute(client: SupabaseClient): Promise<"/sign-in/mfa" | "/dashboard"> {
  const { data } = await client.auth.getUser();
  return hasVerifiedSecondFactor(data.user?.factors as Factor[] | undefined) ? "/sign-in/mfa" : "/dashboard";
}
