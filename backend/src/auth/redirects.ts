// Where a sign-in may send its session: the site's own address, or one of
// the program's redirect addresses that the backend is set up with (an
// entry may hold "*", any run of characters but "." and "/", or "**", any
// run at all). Any other redirect_to falls back to the site's address, so
// that no link or provider sign-in hands tokens to a page of someone else's.
import type { Services } from "../services.js";

// The program's own callback, which its sign-up and provider sign-in use.
export const DEFAULT_REDIRECT_URLS: readonly string[] = ["sonvex://auth/callback"];

function globToRegExp(pattern: string): RegExp {
  let out = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "*" && pattern[i + 1] === "*") {
      out += ".*";
      i++;
    } else if (c === "*") out += "[^./]*";
    else out += c.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  }
  return new RegExp(`^${out}$`);
}

function originOf(u: string): string | undefined {
  try {
    const o = new URL(u).origin;
    return o === "null" ? undefined : o;
  } catch {
    return undefined;
  }
}

export function redirectAllowed(services: Services, raw: string): boolean {
  let u: URL;
  try {
    u = new URL(raw);
  } catch {
    return false;
  }
  if (u.protocol === "javascript:" || u.protocol === "data:") return false;
  const site = originOf(services.config.siteUrl);
  if (site !== undefined && originOf(raw) === site) return true;
  return services.config.redirectUrls.some((p) => globToRegExp(p).test(raw));
}

// redirect_to when it is allowed, else the site's address.
export function redirectTarget(services: Services, raw: string | null | undefined): string {
  return raw && redirectAllowed(services, raw) ? raw : services.config.siteUrl;
}
