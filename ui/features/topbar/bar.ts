// Which routes show the top bar, which of its links is current there and
// whether "Upload" is offered.

export type PageLink = { key: string; label: string; href: string };

export const PAGE_LINKS: readonly PageLink[] = [
  { key: "home", label: "Home", href: "/home" },
  { key: "tracks", label: "Tracks", href: "/tracks" },
  { key: "playlists", label: "Playlists", href: "/playlists" },
  { key: "analytics", label: "Analytics", href: "/analytics" },
  { key: "shares", label: "Shares", href: "/shares" },
  { key: "search", label: "Search", href: "/search" },
  { key: "profile", label: "Profile", href: "/profile" },
];

export type BarState = { current: string; upload: boolean };

// `path` as useAppPathname reports it ("/tracks/<id>", "/playlists/<id>").
// null: no bar on this route.
export function barFor(path: string): BarState | null {
  const p = path.length > 1 ? path.replace(/\/+$/, "") : path;
  const exact: Record<string, string> = {
    "/home": "home",
    "/tracks": "tracks",
    "/playlists": "playlists",
    "/profile": "profile",
    "/analytics": "analytics",
    "/shares": "shares",
    "/search": "search",
    "/user": "search",
  };
  if (exact[p]) return { current: exact[p], upload: true };
  if (/^\/playlists\/[^/]+$/.test(p)) return { current: "playlists", upload: true };
  if (p === "/settings") return { current: "settings", upload: false };
  return null;
}
