// The track-sharing requests of an encrypted track, to the web site's API
// (through the page's API bridge, which adds the user's token), and the
// decisions of its dialog as plain functions.

import { isRawFailure } from "@/lib/plain-failure";
import { requestGrantSync } from "@/features/grants";

export type TrackLink = { url: string; allow_download: boolean; pin: string | null; expires_at: string | null; view_count: number };
export type TrackPerson = { user_id: string; username: string; display_name: string; avatar_url: string; source: string };
export type TrackSharing = { share: TrackLink | null; people: TrackPerson[] };

export type ExpiryChoice = "" | "never" | "24h" | "7d" | "30d";
export const EXPIRY_CHOICES: { key: Exclude<ExpiryChoice, "">; label: string }[] = [
  { key: "never", label: "Never" },
  { key: "24h", label: "24 hours" },
  { key: "7d", label: "7 days" },
  { key: "30d", label: "30 days" },
];

export const SOURCE_LABELS: Record<string, string> = {
  invited: "Invited, hasn't accepted yet",
  ready: "Can listen",
  needs_key: "Unlocks when they set up encryption",
  pending: "Unlocking…",
};
export const sourceLabel = (source: string) => SOURCE_LABELS[source] ?? "Shared by you";

// Any JSON answer, or an error with the message a user reads.
export async function trackSharingRequest<T = Record<string, unknown>>(url: string, method = "GET", body?: unknown): Promise<T> {
  let r: Response;
  try {
    r = await fetch(url, { method, ...(body === undefined ? {} : { headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }) });
  } catch {
    throw new Error("Something went wrong. Check your connection.");
  }
  let data: unknown = {};
  try {
    data = await r.json();
  } catch {
    data = {};
  }
  if (!data || typeof data !== "object") data = {};
  if (r.status < 200 || r.status > 299) {
    const e = (data as { error?: unknown }).error;
    // A server's bare phrase for its own failure tells the user nothing.
    throw new Error(typeof e === "string" && !isRawFailure({ message: e, status: r.status }) ? e : "Something went wrong. Please try again.");
  }
  return data as T;
}

const base = (trackId: string) => `/api/tracks/${encodeURIComponent(trackId)}`;

export type LinkSettings = { allow_download: boolean; pin: string | null; expires_in?: Exclude<ExpiryChoice, ""> };

export async function loadTrackSharing(trackId: string): Promise<TrackSharing> {
  const data = await trackSharingRequest<Partial<TrackSharing>>(`${base(trackId)}/link`);
  // A person may be waiting for a key that this device can wrap now.
  void requestGrantSync().catch(() => undefined);
  return { share: data.share ?? null, people: Array.isArray(data.people) ? data.people : [] };
}

export const createTrackLink = (trackId: string, s: LinkSettings) => trackSharingRequest(`${base(trackId)}/link`, "POST", s);
export const updateTrackLink = (trackId: string, s: LinkSettings) => trackSharingRequest(`${base(trackId)}/link`, "PATCH", s);
export const regenerateTrackLink = (trackId: string) => trackSharingRequest(`${base(trackId)}/link/regenerate`, "POST");
export const deleteTrackLink = (trackId: string) => trackSharingRequest(`${base(trackId)}/link`, "DELETE");

export async function addTrackPerson(trackId: string, username: string): Promise<void> {
  await trackSharingRequest(`${base(trackId)}/people`, "POST", { username });
  // So that the new person's key grant is made at once where it can be.
  await requestGrantSync().catch(() => undefined);
}

export const removeTrackPerson = (trackId: string, userId: string) => trackSharingRequest(`${base(trackId)}/people/${encodeURIComponent(userId)}`, "DELETE");

// ---- the dialog's form ----

export type ShareForm = { allowDownload: boolean; pinRequired: boolean; pin: string; expiry: ExpiryChoice };
export const DEFAULT_FORM: ShareForm = { allowDownload: true, pinRequired: false, pin: "", expiry: "never" };

export const formOf = (link: TrackLink): ShareForm => ({ allowDownload: link.allow_download, pinRequired: link.pin !== null, pin: link.pin ?? "", expiry: "" });

export const pinValid = (f: ShareForm) => !f.pinRequired || /^\d{4}$/.test(f.pin);

export function settingsSent(f: ShareForm): LinkSettings {
  return { allow_download: f.allowDownload, pin: f.pinRequired ? f.pin : null, ...(f.expiry !== "" ? { expires_in: f.expiry } : {}) };
}

export function hasUnsavedChanges(link: TrackLink | null, f: ShareForm): boolean {
  if (!link) return false;
  const s = settingsSent(f);
  return s.allow_download !== link.allow_download || s.pin !== (link.pin ?? null) || f.expiry !== "";
}

export const personName = (p: { username: string; display_name: string }) => (p.username ? `@${p.username}` : p.display_name || null);
export const personInitial = (p: { username: string; display_name: string }) => (p.username || p.display_name || "?").charAt(0).toUpperCase();

export const turnOffQuestion = (title: string | null) =>
  `Turn off web playback?\n\nThe unencrypted copy of “${title || "Untitled"}” is deleted. Web playback and share links for it stop working. It stays encrypted and playable in the app.`;
export const turnOnQuestion = (title: string | null) =>
  `Enable web playback?\n\n“${title || "Untitled"}” is end-to-end encrypted. This uploads a separate unencrypted copy to Sonvex's servers so it can be played on the web and by people you share it with. Sonvex can access that copy. You can turn it off anytime — the copy is deleted.`;
