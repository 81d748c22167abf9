// Sign-in with Apple: started here in the system browser (PKCE: the backend
// client keeps the code verifier in local storage), finished when the
// browser's last redirect comes back as the deep link
// sonvex://auth/callback?code=…, whose handling the deep-link router hands
// to authCallbackRoute.

import type { SupabaseClient } from "@supabase/supabase-js";
import { getBackendClient } from "@/lib/backend/client";

export const AUTH_CALLBACK = "sonvex://auth/callback";
export const APPLE_START_FAILED = "Something went wrong starting Apple sign-in. Please try again.";

// The provider's authorisation address to open in the browser, or null.
export async function appleAuthorizeUrl(client: SupabaseClient = getBackendClient()): Promise<string | null> {
  try {
    const { data, error } = await client.auth.signInWithOAuth({
      provider: "apple",
      options: { redirectTo: AUTH_CALLBACK, skipBrowserRedirect: true },
    });
    return error || !data?.url ? null : data.url;
  } catch {
    return null;
  }
}

export function isAuthCallback(url: URL): boolean {
  return url.protocol === "sonvex:" && url.host === "auth" && url.pathname === "/callback";
}

// The sign-in return: exchanges its code for a session in this page and
// answers the route to replace the current one with.
export async function authCallbackRoute(url: URL, client: SupabaseClient = getBackendClient()): Promise<string> {
  const code = url.searchParams.get("code");
  if (!code) {
    const why = url.searchParams.get("error_description") ?? url.searchParams.get("error") ?? "";
    return `/sign-in?error=oauth_failed&error_description=${encodeURIComponent(why)}`;
  }
  try {
    const { error } = await client.auth.exchangeCodeForSession(code);
    return error ? "/sign-in?error=oauth_failed" : "/home";
  } catch {
    return "/sign-in?error=oauth_failed";
  }
}
