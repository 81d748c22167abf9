// The settings page's requests: the web site's profile routes (through the
// API bridge) and the account's second factors and password at the
// backend. Each answers the text to show on failure.

import type { Factor, SupabaseClient } from "@supabase/supabase-js";
import QRCode from "qrcode";
import { backendAnonKey, backendUrl } from "@/lib/settings";
import { groupSecret, type PrivacyColumn, privacySaved } from "./rules";
import { isRateLimited, TOO_MANY_TRIES } from "@/features/auth/rate-limit";

export const NETWORK_ERROR = "Network error. Please try again.";

async function jsonOf(r: Response): Promise<Record<string, unknown> | null> {
  const body = await r.json().catch(() => null);
  return typeof body === "object" && body !== null ? (body as Record<string, unknown>) : null;
}

const errorOf = (body: Record<string, unknown> | null, fallback: string) =>
  typeof body?.error === "string" && body.error !== "" ? body.error : fallback;

export type AvatarUpload = { ok: true; path: string } | { ok: false; error: string };

// The cropped JPEG to the site; its answer names the new photo.
export async function uploadAvatar(jpeg: Blob): Promise<AvatarUpload> {
  const form = new FormData();
  form.append("avatar", jpeg, "avatar.jpg");
  let r: Response;
  try {
    r = await fetch("/api/profile/avatar", { method: "POST", body: form });
  } catch {
    return { ok: false, error: "Upload failed. Please try again." };
  }
  const body = (await jsonOf(r)) ?? { error: `Upload failed (${r.status})` };
  if (!r.ok) return { ok: false, error: errorOf(body, "Upload failed") };
  return { ok: true, path: typeof body.avatar_path === "string" ? body.avatar_path : "" };
}

// What a write came to: done, refused or failed at the other end, or sent
// with no answer (perhaps carried out, perhaps not).
export type Sent = "done" | "failed" | "unsent";

async function sent(request: () => Promise<Response>): Promise<Sent> {
  try {
    return (await request()).ok ? "done" : "failed";
  } catch {
    return "unsent";
  }
}

export const REMOVE_PHOTO_FAILED = "Couldn't remove your photo. Please try again.";
export const REMOVE_PHOTO_UNSENT = "Couldn't remove your photo. Check your connection and try again.";

export const removeAvatar = () => sent(() => fetch("/api/profile/avatar", { method: "DELETE" }));

// The profile's columns as stored now, for a write whose answer was lost;
// null when they cannot be read either.
export async function storedProfile<K extends string>(client: SupabaseClient, userId: string, columns: K[]): Promise<Record<K, unknown> | null> {
  const { data, error } = await client.from("profiles").select(columns.join(", ")).eq("id", userId).maybeSingle();
  if (error) return null;
  return (data ?? {}) as Record<K, unknown>;
}

// POST /api/profile: null on success, else the text to show.
export async function postProfile(body: Record<string, string | null>, fallback: string): Promise<string | null> {
  let r: Response;
  try {
    r = await fetch("/api/profile", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  } catch {
    return NETWORK_ERROR;
  }
  return r.ok ? null : errorOf(await jsonOf(r), fallback);
}

// Whether the name is free; null when the lookup got no usable answer.
export async function usernameAvailable(name: string): Promise<boolean | null> {
  try {
    const body = await jsonOf(await fetch(`/api/username?u=${encodeURIComponent(name)}`));
    return body ? body.available === true : null;
  } catch {
    return null;
  }
}

export async function markPasswordChanged(): Promise<string | null> {
  try {
    const r = await fetch("/api/profile/password-changed-at", { method: "POST" });
    const body = r.ok ? await jsonOf(r) : null;
    return typeof body?.password_changed_at === "string" ? body.password_changed_at : null;
  } catch {
    return null;
  }
}

export async function savePrivacy(column: PrivacyColumn, value: boolean): Promise<Sent> {
  try {
    const r = await fetch("/api/profile/privacy", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ column, value }) });
    return r.ok && privacySaved(await jsonOf(r), column, value) ? "done" : "failed";
  } catch {
    return "unsent";
  }
}

export const deleteAccount = () => sent(() => fetch("/api/settings/delete-account", { method: "DELETE" }));

// Whether the signed-in account is gone at the backend (its token names a
// user that no longer exists); null when the backend cannot tell.
export async function accountGone(client: SupabaseClient): Promise<boolean | null> {
  const { data, error } = await client.auth.getUser();
  if (!error && data.user) return false;
  if (error && (error.code === "user_not_found" || error.status === 404)) return true;
  return null;
}

export type PasswordCheck = "current" | "wrong" | "limited" | Exclude<Sent, "done">;

export const CHECK_FAILED = "Couldn't check your current password. Please try again.";
export const CHECK_UNSENT = "Couldn't check your current password. Check your connection and try again.";

// Checks the current password with a sign-in of its own, which is ended at
// once: the page's session is left as it is. Signing in through the page's
// client would replace a session that passed the second factor with one
// that has not, and the next start would ask for the code again. Only the
// backend's refusal of the credentials means a wrong password; any other
// failure says nothing about it.
export async function passwordIsCurrent(email: string, password: string): Promise<PasswordCheck> {
  const headers = { apikey: backendAnonKey(), "Content-Type": "application/json" };
  let r: Response;
  try {
    r = await fetch(`${backendUrl()}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers,
      body: JSON.stringify({ email, password, gotrue_meta_security: {} }),
    });
  } catch {
    return "unsent";
  }
  if (r.status === 429) return "limited";
  const body = await jsonOf(r);
  if (!r.ok) return r.status === 400 && (body?.error_code === "invalid_credentials" || body?.error === "invalid_grant") ? "wrong" : "failed";
  const token = body?.access_token;
  if (typeof token === "string") {
    await fetch(`${backendUrl()}/auth/v1/logout?scope=local`, { method: "POST", headers: { ...headers, Authorization: `Bearer ${token}` } }).catch(() => {});
  }
  return "current";
}

// The text for a failed request of the backend's auth client: its own
// message when it refused what was asked (a new password that is too weak,
// the same as the old one), else what did not happen and what to do. Its
// messages for a failure of the server or the network are no use to the
// user ("{}", "Failed to fetch").
export function authFailureText(error: { status?: number; message?: string; name?: string }, what: string): string {
  if (isRateLimited(error)) return TOO_MANY_TRIES;
  const status = error.status ?? 0;
  const message = (error.message ?? "").trim();
  if (status >= 400 && status < 500 && message !== "" && !/^[{[]/.test(message) && !/fetch/i.test(message)) return message;
  return unreachableAuth(error) ? `Couldn't ${what}. Check your connection and try again.` : `Couldn't ${what}. Please try again.`;
}

// A request of the auth client that got no answer at all.
export const unreachableAuth = (error: { status?: number; name?: string }) => error.name === "AuthRetryableFetchError" && !error.status;

export type Enrolment = { factorId: string; qr: string; secret: string; grouped: string };

// The QR image of an authenticator enrolment: the otpauth address drawn
// here, or the backend's own image when drawing fails.
export async function qrImage(text: string, fallback: string): Promise<string> {
  try {
    return await QRCode.toDataURL(text, { width: 320, margin: 2, color: { dark: "#000000", light: "#ffffff" } });
  } catch {
    return fallback;
  }
}

export const FACTORS_UNKNOWN = "Couldn't load your two-factor settings. Check your connection and try again.";

// The verified authenticators, or null when they could not be listed: the
// backend's own words for that are no use to the user (a 500 reads "{}").
export async function verifiedTotpFactors(client: SupabaseClient): Promise<{ factors: Factor[] | null; error: string | null }> {
  const { data, error } = await client.auth.mfa.listFactors();
  if (error || !data) return { factors: null, error: FACTORS_UNKNOWN };
  return { factors: data.totp.filter((f) => f.status === "verified"), error: null };
}

export async function startEnrolment(client: SupabaseClient): Promise<{ enrolment: Enrolment } | { error: string }> {
  // An enrolment cancelled earlier is still an unverified factor with the
  // same name, which the backend would refuse to enrol again for a while.
  const listed = await client.auth.mfa.listFactors();
  for (const f of listed.data?.all ?? []) {
    if (f.factor_type === "totp" && f.status !== "verified") await client.auth.mfa.unenroll({ factorId: f.id });
  }
  const { data, error } = await client.auth.mfa.enroll({ factorType: "totp", issuer: "Sonvex", friendlyName: "Authenticator" });
  if (error || !data) return { error: error ? authFailureText(error, "start setting up two-factor authentication") : "Enrollment failed" };
  const totp = data.totp;
  const qr = await qrImage(totp.uri || totp.qr_code, totp.qr_code);
  return { enrolment: { factorId: data.id, qr, secret: totp.secret, grouped: groupSecret(totp.secret) } };
}

export const WRONG_CODE = "Incorrect code. Check your app and try again.";

// Null once the factor is verified, else the text to show: a wrong code is
// told apart from a request that failed. A verification whose answer was
// lost is settled by listing the factors: the factor may be verified.
export async function confirmEnrolment(client: SupabaseClient, factorId: string, code: string): Promise<string | null> {
  const challenge = await client.auth.mfa.challenge({ factorId });
  if (challenge.error || !challenge.data) return "Could not start challenge.";
  const verified = await client.auth.mfa.verify({ factorId, challengeId: challenge.data.id, code });
  if (!verified.error) return null;
  if (isRateLimited(verified.error)) return TOO_MANY_TRIES;
  if (verified.error.code === "mfa_verification_failed" || (verified.error.status === 422 && /code/i.test(verified.error.message))) return WRONG_CODE;
  if (unreachableAuth(verified.error)) {
    const listed = await client.auth.mfa.listFactors();
    if (listed.data?.totp.some((f) => f.id === factorId && f.status === "verified")) return null;
  }
  return unreachableAuth(verified.error) ? "Couldn't confirm the code. Check your connection and try again." : "Couldn't confirm the code. Please try again.";
}

export const DISABLE_FAILED = "Couldn't disable two-factor authentication. Please try again.";

// Removes every factor in turn; answers those still enrolled, so that the
// card reports "Disabled" only when none is left.
export async function unenrollAll(client: SupabaseClient, factors: Factor[]): Promise<{ left: Factor[]; error: string | null }> {
  const left: Factor[] = [];
  for (const f of factors) {
    const { error } = await client.auth.mfa.unenroll({ factorId: f.id });
    if (error) left.push(f);
  }
  return { left, error: left.length > 0 ? DISABLE_FAILED : null };
}
