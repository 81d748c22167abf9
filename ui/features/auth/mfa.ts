// The second factor after a password sign-in: which factors the account
// offers and which one the page asks for first.

import type { Factor } from "./sign-in";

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
