// Links of the page: which targets are the page's own routes and which
// belong to the product web site, and the canonical paths of the track and
// playlist pages.

import { APP_ROUTES } from "@/lib/routes";
import { siteOrigin } from "@/lib/settings";

// Paths of the product web site that are never read as usernames.
export const RESERVED_SITE_PATHS = [
  "/download",
  "/help",
  "/privacy",
  "/terms",
  "/unsubscribe",
  "/auth",
  "/p",
  "/share",
  "/playlist-share",
  "/api",
] as const;

// A username in a profile path.
export const USERNAME_PATTERN = /^[A-Za-z0-9_]{3,20}$/;

export type ResolvedLink = { url: string; external: boolean };

const ROUTES: ReadonlySet<string> = new Set(APP_ROUTES);
const RESERVED: ReadonlySet<string> = new Set(RESERVED_SITE_PATHS);

function trimTrailingSlashes(path: string): string {
  if (path === "/") return path;
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

export function resolveAppLink(target: string): ResolvedLink {
  if (!target.startsWith("/") || target.startsWith("//")) {
    return { url: target, external: /^(https?:|\/\/)/i.test(target) };
  }
  let rest = target;
  let fragment = "";
  const hash = rest.indexOf("#");
  if (hash >= 0) {
    fragment = rest.slice(hash);
    rest = rest.slice(0, hash);
  }
  let query = "";
  const q = rest.indexOf("?");
  if (q >= 0) {
    query = rest.slice(q + 1);
    rest = rest.slice(0, q);
  }
  const path = trimTrailingSlashes(rest);
  const build = (base: string, extra = "") => {
    const parts = [extra, query].filter((p) => p !== "");
    return { url: base + (parts.length ? `?${parts.join("&")}` : "") + fragment, external: false };
  };
  const segments = path === "/" ? [] : path.slice(1).split("/");

  if (segments.length === 2 && segments[0] === "tracks" && segments[1] !== "upload") return build("/track/", `id=${segments[1]}`);
  if (segments.length === 2 && segments[0] === "playlists") return build("/playlist/", `id=${segments[1]}`);
  if (segments.length === 2 && ["share", "playlist-share", "p"].includes(segments[0])) {
    return build("/open/", `${segments[0]}=${segments[1]}`);
  }
  if (ROUTES.has(path)) return build(path === "/" ? "/" : `${path}/`);
  if (
    (segments.length === 1 || segments.length === 2) &&
    USERNAME_PATTERN.test(segments[0]) &&
    !RESERVED.has(`/${segments[0]}`) &&
    !ROUTES.has(`/${segments[0]}`)
  ) {
    return build("/user/", `id=${segments[0]}`);
  }
  return { url: siteOrigin() + target, external: true };
}

export function canonicalPath(path: string, id?: string | null): string {
  const p = trimTrailingSlashes(path);
  if (id) {
    if (p === "/track") return `/tracks/${id}`;
    if (p === "/playlist") return `/playlists/${id}`;
  }
  return p;
}
