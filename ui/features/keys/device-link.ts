// Taking the account key (and, signed out, a session) over from the phone:
// this computer shows a code, the phone scans it and approves the request
// on the web site, and this computer polls until the answer is there.

import type { SupabaseClient } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";
import { invokeCommand } from "@/lib/native";

// The name this computer gives itself on the phone's approval screen.
export const DEVICE_NAME = "Linux PC";
export const LINK_LIFETIME_MS = 300_000;

export type DeviceLink = { requestId: string; qr: string; pollToken: string; expiresAt: number };
export type LinkResult = { signedIn: boolean; keyLinked: boolean };

export const EXPIRED = "This code expired.";
export const DIFFERENT_ACCOUNT = "This code is for a different account.";
export const SIGN_IN_FAILED = "Couldn't sign in. Try again.";

export async function beginLink(fetcher: typeof fetch = fetch, now: () => number = Date.now): Promise<DeviceLink> {
  const link = await invokeCommand<{ request_id: string; public_key: string; qr: string }>("keys_link_begin");
  let r: Response;
  try {
    r = await fetcher("/api/device-link", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ id: link.request_id, public_key: link.public_key, device_name: DEVICE_NAME }),
    });
  } catch {
    throw new Error("Check your connection.");
  }
  const body = (await r.json().catch(() => null)) as { expires_at?: unknown; poll_token?: unknown; error?: unknown } | null;
  if (!r.ok) throw new Error(typeof body?.error === "string" && body.error !== "" ? body.error : "Something went wrong.");
  if (typeof body?.poll_token !== "string") throw new Error("Something went wrong.");
  const cap = now() + LINK_LIFETIME_MS;
  const answered = typeof body.expires_at === "string" || typeof body.expires_at === "number" ? new Date(body.expires_at).getTime() : NaN;
  return {
    requestId: link.request_id,
    qr: link.qr,
    pollToken: body.poll_token,
    expiresAt: Number.isFinite(answered) ? Math.min(answered, cap) : cap,
  };
}

type Approved = { status?: unknown; user_id?: unknown; key_id?: unknown; wrapped_account_key?: unknown; token_hash?: unknown };

// One poll: null while the request waits, the result once it is approved.
export async function pollLink(
  link: DeviceLink,
  client: SupabaseClient = getBackendClient(),
  fetcher: typeof fetch = fetch,
): Promise<LinkResult | null> {
  let r: Response;
  try {
    r = await fetcher(`/api/device-link/${link.requestId}?token=${encodeURIComponent(link.pollToken)}`);
  } catch {
    return null;
  }
  if (r.status === 404) throw new Error(EXPIRED);
  if (!r.ok) return null;
  const a = (await r.json().catch(() => null)) as Approved | null;
  if (!a || a.status !== "approved" || typeof a.user_id !== "string") return null;
  const userId = a.user_id;
  const tokenHash = typeof a.token_hash === "string" && a.token_hash !== "" ? a.token_hash : null;

  if (!tokenHash) {
    const { data } = await client.auth.getSession();
    if (data.session?.user.id !== userId) throw new Error(DIFFERENT_ACCOUNT);
  }
  let keyLinked = false;
  if (typeof a.wrapped_account_key === "string" && typeof a.key_id === "string") {
    await invokeCommand("keys_link_finish", {
      userId,
      requestId: link.requestId,
      keyId: a.key_id,
      wrappedAccountKey: a.wrapped_account_key,
    });
    keyLinked = true;
  } else {
    await cancelLink();
  }
  let signedIn = false;
  if (tokenHash) {
    const { data, error } = await client.auth.verifyOtp({ token_hash: tokenHash, type: "magiclink" });
    if (error || !data.session) throw new Error(SIGN_IN_FAILED);
    if (data.session.user.id !== userId) throw new Error(DIFFERENT_ACCOUNT);
    signedIn = true;
  }
  return { signedIn, keyLinked };
}

export async function cancelLink(): Promise<void> {
  try {
    await invokeCommand("keys_link_cancel");
  } catch {
    // Nothing pending, or outside the app: nothing to cancel.
  }
}

// What the card says under the code at `now`.
export function expiryLabel(link: DeviceLink | null, now: number): string {
  if (!link) return "Creating code\u2026";
  if (now >= link.expiresAt) return EXPIRED;
  const s = Math.ceil((link.expiresAt - now) / 1000);
  return `Expires in ${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
