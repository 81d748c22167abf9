// The second factor after a password sign-in: which factors the account
// offers and which one the page asks for first.

import type { SupabaseClient } from "@supabase/supabase-js";
import type { Factor } from "./sign-in";
import { isRateLimited } from "./rate-limit";

export type MfaMode = "detecting" | "webauthn" | "totp" | "unavailable";

export type Factors = { totp: string | null; webauthn: string | null };

export function verifiedFactors(factors: readonly Factor[] | null | undefined): Factors {
  const first = (type: string) => (factors ?? []).find((f) => f.factor_type === type && f.status === "verified")?.id ?? null;
  return { totp: first("totp"), webauthn: first("webauthn") };
}

// The first mode, or null when the account has no factor to ask for. A
// security key comes first where the web view can use one; where it
// cannot, the authenticator code, or a page that says so.
export function firstMode(f: Factors, canUseSecurityKey: boolean): Exclude<MfaMode, "detecting"> | null {
  if (f.webauthn && canUseSecurityKey) return "webauthn";
  if (f.totp) return "totp";
  if (f.webauthn) return "unavailable";
  return null;
}

export const cleanTotp = (typed: string) => typed.replace(/\D/g, "").slice(0, 6);

// Verifies an authenticator code for the factor: null when the session is
// now at the second level, else which step failed.
export async function verifyTotpCode(
  client: SupabaseClient,
  factorId: string,
  code: string,
): Promise<null | "challenge" | "code" | "limited"> {
  const challenge = await client.auth.mfa.challenge({ factorId }).catch(() => null);
  if (!challenge || challenge.error || !challenge.data) return "challenge";
  const verified = await client.auth.mfa
    .verify({ factorId, challengeId: challenge.data.id, code })
    .catch((failure: Error) => ({ error: failure }));
  if (!verified.error) return null;
  return isRateLimited(verified.error) ? "limited" : "code";
}

// What a session that signed in without its second factor still needs
// before it may change the password: nothing, the authenticator code of
// this factor, or a security key this web view cannot use.
export async function secondFactorPending(client: SupabaseClient): Promise<{ totp: string } | "unavailable" | null> {
  const { data } = await client.auth.mfa.getAuthenticatorAssuranceLevel();
  if (!data || data.nextLevel !== "aal2" || data.currentLevel === "aal2") return null;
  const { data: u } = await client.auth.getUser();
  const f = verifiedFactors(u.user?.factors as Factor[] | undefined);
  if (f.totp) return { totp: f.totp };
  return f.webauthn ? "unavailable" : null;
}
