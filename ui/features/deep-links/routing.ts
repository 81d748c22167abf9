// Links that reach the program (sonvex:// links, and addresses on the
// product web site) and the page's routes they lead to; the handling of a
// list of them, one after the other.

import { USERNAME_PATTERN } from "@/lib/links";

// First path segments of the web site that are never usernames.
export const SITE_RESERVED_WORDS: ReadonlySet<string> = new Set([
  ".well-known",
  "analytics",
  "api",
  "auth",
  "dashboard",
  "download",
  "help",
  "home",
  "p",
  "playlist-share",
  "playlists",
  "privacy",
  "search",
  "settings",
  "setup-username",
  "share",
  "shares",
  "sign-in",
  "sign-up",
  "terms",
  "tracks",
  "unsubscribe",
]);

export type LinkAction = { kind: "auth"; url: URL } | { kind: "route"; route: string };

const isAuthReturn = (u: URL) => u.protocol === "sonvex:" && u.host === "auth" && u.pathname === "/callback";

// The path's segments, empty ones dropped, each percent-decoded; null when
// one cannot be decoded.
function pathSegments(pathname: string): string[] | null {
  try {
    return pathname
      .split("/")
      .filter((s) => s !== "")
      .map((s) => decodeURIComponent(s));
  } catch {
    return null;
  }
}

// What a link leads to, or null when it is ignored.
export function linkAction(text: string, siteDomain: string): LinkAction | null {
  let u: URL;
  try {
    u = new URL(text);
  } catch {
    return null;
  }
  if (isAuthReturn(u)) return { kind: "auth", url: u };
  let segments: string[] | null;
  let scheme: boolean;
  if (u.protocol === "sonvex:") {
    const path = pathSegments(u.pathname);
    segments = path && (u.host === "" ? path : [u.host, ...path]);
    scheme = true;
  } else if ((u.protocol === "https:" || u.protocol === "http:") && siteDomain !== "" && (u.hostname === siteDomain || u.hostname === `www.${siteDomain}`)) {
    segments = pathSegments(u.pathname);
    scheme = false;
  } else {
    return null;
  }
  if (!segments || segments.length === 0) return null;
  const [first, second] = segments;
  const enc = encodeURIComponent;
  if (second !== undefined && (first === "share" || first === "playlist-share" || first === "p")) {
    return { kind: "route", route: `/${first}/${enc(second)}` };
  }
  let name: string | undefined;
  if (scheme) name = first === "u" ? second : undefined;
  else name = SITE_RESERVED_WORDS.has(first) ? undefined : first;
  if (name === undefined || !USERNAME_PATTERN.test(name)) return null;
  return { kind: "route", route: `/${enc(name)}` };
}

export type LinkEffects = {
  siteDomain: string;
  // Finishes a sign-in return and answers the route to replace with.
  authRoute(url: URL): Promise<string>;
  push(route: string): void;
  replace(route: string): void;
  bringForward(): void;
};

// Sign-in codes already taken, for the life of the page: a code is
// exchanged once, however often its link is handled again (the start-up
// links come again whenever the router is mounted anew).
const takenCodes = new Set<string>();

export async function handleLinks(urls: readonly string[], fx: LinkEffects): Promise<void> {
  for (const text of urls) {
    const action = linkAction(text, fx.siteDomain);
    if (!action) continue;
    if (action.kind === "auth") {
      const code = action.url.searchParams.get("code");
      if (code) {
        if (takenCodes.has(code)) continue;
        takenCodes.add(code);
      }
      fx.replace(await fx.authRoute(action.url));
      continue;
    }
    fx.push(action.route);
    fx.bringForward();
  }
}
