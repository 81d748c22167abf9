// The shares page's decisions: the user's links as the site lists them,
// their addresses, how old they are, when they expire, the filter, and
// revoking one. Links revoked while the program runs are remembered, so
// that a list loaded before the revocation (the cached one of an earlier
// visit) never offers a dead link again.

import { errorText, siteApi } from "@/features/sharing/api";
import { markAllStale } from "@/lib/backend/cached-query";
import { siteOrigin } from "@/lib/settings";
import { countText } from "@/lib/text";

export type Invite = { email: string; opened_at: string | null };
export type ShareItem = {
  id: string;
  kind: string;
  token: string;
  object_id: string;
  label: string;
  title: string;
  cover: string;
  has_pin: boolean;
  created_at: string;
  expires_at: string | null;
  view_count: number;
  play_count: number;
  download_count: number;
  invites: Invite[];
};

export type Filter = "all" | "active" | "expired";
export type Loaded = { shares: ShareItem[]; error: boolean };

export const isPlaylistLink = (s: ShareItem) => s.kind === "playlist";
export const linkPath = (s: ShareItem) => (isPlaylistLink(s) ? `/playlist-share/${s.token}` : `/share/${s.token}`);
export const publicAddress = (s: ShareItem) => siteOrigin() + linkPath(s);

export const isExpired = (s: ShareItem, now: number) => s.expires_at !== null && new Date(s.expires_at).getTime() <= now;
export const matches = (s: ShareItem, filter: Filter, now: number) =>
  filter === "all" || (filter === "expired" ? isExpired(s, now) : !isExpired(s, now));

export function formatAgo(at: string, now: number): string {
  const minutes = Math.floor((now - new Date(at).getTime()) / 60_000);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  return new Date(at).toLocaleDateString();
}

// null: no expiry to show.
export function expiryText(s: ShareItem, now: number): { text: string; expired: boolean } | null {
  if (s.expires_at === null) return null;
  const left = new Date(s.expires_at).getTime() - now;
  if (left <= 0) return { text: "Expired", expired: true };
  const hours = Math.floor(left / 3_600_000);
  if (hours < 24) return { text: `Expires in ${hours}h`, expired: false };
  return { text: `Expires in ${Math.floor(hours / 24)}d`, expired: false };
}

export function invitesLine(invites: readonly Invite[]): string {
  const opened = invites.filter((i) => i.opened_at !== null).length;
  return `${countText(invites.length, "invite", "invites")} · ${opened} opened`;
}

export const displayName = (s: ShareItem) => s.label || s.title || "Untitled";

const revokedTokens = new Set<string>();

// A link revoked here or in a share dialog: never listed again, and the
// next visit of the page loads the list afresh (a reset link has a new one).
export function rememberRevoked(token: string): void {
  if (token) revokedTokens.add(token);
  markAllStale();
}

export const withoutRevoked = (items: readonly ShareItem[]): ShareItem[] => items.filter((s) => !revokedTokens.has(s.token));

export async function loadShares(): Promise<Loaded> {
  const r = await siteApi<{ shares?: ShareItem[] }>("GET", "/api/shares/mine");
  if (r.unreachable || !r.ok) return { shares: [], error: true };
  return { shares: Array.isArray(r.data.shares) ? r.data.shares : [], error: false };
}

export const REVOKE_FAILED = "Couldn't revoke the link. Please try again.";
export const REVOKE_UNSENT = "Couldn't revoke the link. Check your connection and try again.";

// Revokes a link (a playlist's link by the playlist's id): true once it is
// gone, else the text to show. When the answer was lost, or the site no
// longer knows the link (a retry after a lost answer), the list read again
// tells whether it is gone.
export async function revoke(s: ShareItem): Promise<true | string> {
  const path = isPlaylistLink(s) ? `/api/playlists/${encodeURIComponent(s.object_id)}/link` : `/api/shares/${encodeURIComponent(s.token)}`;
  const r = await siteApi("DELETE", path);
  let gone = !r.unreachable && r.ok;
  if (r.unreachable || r.status === 404) {
    const now = await loadShares();
    gone = !now.error && !now.shares.some((x) => x.token === s.token);
  }
  if (gone) {
    rememberRevoked(s.token);
    return true;
  }
  return r.unreachable ? REVOKE_UNSENT : errorText(r.data, REVOKE_FAILED);
}
