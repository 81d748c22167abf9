// The notifications list and what each row offers: unread counts, the
// row's link, its relative time, and the list changes of marking read and
// of answering an access request. The requests to the web site go through
// the effects below, so that tests can answer them.

import { errorText, siteApi, type ApiAnswer } from "@/features/sharing/api";
import type { SourceTrack } from "@/features/grants/saved-copy";
import { makeOwnCopy, saveWithOwnCopies } from "@/features/playlists/own-copies";

export type Notification = {
  id: string;
  type: string;
  title: string;
  body: string;
  created_at: string;
  read: boolean;
  metadata: Record<string, unknown>;
};

// A row's action state: "saving", "saved", "accepted", "declined" or
// "error:" and the message.
export type ActionState = string;

export const unreadCount = (list: readonly Notification[]) => list.filter((n) => !n.read).length;
export const badgeText = (unread: number) => (unread > 9 ? "9+" : String(unread));

export const isRequest = (n: Notification) => n.type === "access_request";
export const isEncryptedShare = (n: Notification) =>
  n.type === "track_shared" || (n.type === "access_approved" && n.metadata.encrypted === true);

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

// Where a click on the row leads, or null when the row is no link.
export function rowTarget(n: Notification): string | null {
  const playlistToken = text(n.metadata.playlist_share_token);
  if (n.type === "access_approved" && playlistToken) return `/playlist-share/${playlistToken}`;
  const trackId = text(n.metadata.track_id);
  if (!isRequest(n) && !isEncryptedShare(n) && trackId) return `/tracks/${trackId}`;
  return null;
}

export function relativeTime(createdAt: string, now: number): string {
  const minutes = Math.floor((now - new Date(createdAt).getTime()) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  return `${Math.floor(hours / 24)}d ago`;
}

// Opening the panel marks these read: every unread one but the access
// requests, which stay unread until they are answered.
export const idsToMarkOnOpen = (list: readonly Notification[]) => list.filter((n) => !n.read && !isRequest(n)).map((n) => n.id);

export const withRead = (list: readonly Notification[], ids: readonly string[] | "all") =>
  list.map((n) => (ids === "all" || ids.includes(n.id) ? { ...n, read: true } : n));

// The link an access request is about: its API path, or null when the
// notification does not name it.
export function requestLink(n: Notification): { path: string; requestId: string } | null {
  const requestId = text(n.metadata.access_request_id);
  const playlist = n.metadata.object_type === "playlist";
  const token = text(playlist ? n.metadata.playlist_share_token : n.metadata.share_token);
  if (!requestId || !token) return null;
  return { path: `/api/${playlist ? "playlist-shares" : "shares"}/${encodeURIComponent(token)}/approve-request`, requestId };
}

export type Api = <T = Record<string, unknown>>(method: string, path: string, body?: unknown) => Promise<ApiAnswer<T>>;

// The list from the site, or null when it could not be loaded (the list
// then stays as it was).
export async function loadNotifications(api: Api = siteApi): Promise<Notification[] | null> {
  const r = await api<{ notifications?: Notification[] }>("GET", "/api/notifications");
  if (r.unreachable || !r.ok) return null;
  return Array.isArray(r.data.notifications) ? r.data.notifications : [];
}

// Marks read at the site; true only when the site confirmed it, so that
// the list shows what the site holds.
export async function markRead(ids: readonly string[] | "all", api: Api = siteApi): Promise<boolean> {
  const r = ids === "all" ? await api("POST", "/api/notifications") : await api("POST", "/api/notifications", { ids });
  return !r.unreachable && r.ok;
}

// Sends the owner's answer to an access request: "sent" when the site took
// it (or had taken it already: a retry after a lost answer), "unsent" when
// it could not be reached, else the text to show.
export type RequestAnswer = "sent" | "unsent" | "none" | { error: string };

export const requestFailed = (action: "approve" | "deny", unsent = false) =>
  `Couldn't ${action} the request. ${unsent ? "Check your connection and try again." : "Please try again."}`;

export async function answerRequest(n: Notification, action: "approve" | "deny", api: Api = siteApi): Promise<RequestAnswer> {
  const link = requestLink(n);
  if (!link) return "none";
  const r = await api("POST", link.path, { request_id: link.requestId, action, notification_id: n.id });
  if (r.unreachable) return "unsent";
  if (r.ok || r.status === 409) return "sent";
  return { error: errorText(r.data, requestFailed(action)) };
}

// Whether a request whose answer was lost on the way is still waiting,
// after the list was loaded again: the site marks it read once answered.
export const stillPending = (list: readonly Notification[] | null, n: Notification) =>
  list === null || list.some((x) => x.id === n.id && !x.read);

export async function answerShare(shareId: string, action: "accept" | "decline", notificationId: string, api: Api = siteApi): Promise<ActionState> {
  const r = await api("POST", `/api/track-shares/${encodeURIComponent(shareId)}`, { action, notification_id: notificationId });
  if (r.unreachable) return "error:Something went wrong.";
  if (!r.ok) return `error:${errorText(r.data, "Something went wrong.")}`;
  return action === "accept" ? "accepted" : "declined";
}

// Other people's encrypted tracks go into the saved copy as the user's own
// encrypted copies, made first (`ownCopy`).
export async function savePlaylist(playlistId: string, api: Api = siteApi, ownCopy: (s: SourceTrack) => Promise<string> = makeOwnCopy): Promise<ActionState> {
  let r: ApiAnswer<Record<string, unknown>>;
  try {
    r = await saveWithOwnCopies(() => api("POST", `/api/playlists/${encodeURIComponent(playlistId)}/save`), ownCopy);
  } catch (e) {
    return `error:${e instanceof Error && e.message ? e.message : "Could not save."}`;
  }
  if (r.unreachable) return "error:Could not save.";
  if (!r.ok) return `error:${errorText(r.data, "Could not save.")}`;
  return "saved";
}
