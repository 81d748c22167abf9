// The decisions of the share dialogs as plain functions: the lists typed
// into the forms, the request bodies, and the texts of the rows and
// results.

export const EXPIRY_CHOICES = [
  { key: "24h", label: "24 hours" },
  { key: "7d", label: "7 days" },
  { key: "30d", label: "30 days" },
  { key: "never", label: "Never" },
] as const;

export type Expiry = (typeof EXPIRY_CHOICES)[number]["key"];

export const PIN_ERROR = "PIN must be 4 digits.";

export const isPin = (text: string) => /^\d{4}$/.test(text);

// Digits only, at most four: what the PIN fields keep of what is typed.
export const pinInput = (text: string) => text.replace(/\D/g, "").slice(0, 4);

const parts = (text: string, separators: RegExp) =>
  text
    .split(separators)
    .map((p) => p.trim().toLowerCase())
    .filter((p) => p !== "");

// Addresses of "Restrict to emails": split at line breaks and commas.
export const parseEmails = (text: string) => parts(text, /[\r\n,]+/);

// Names of "Restrict to Sonvex users": split at line breaks, commas, "@"
// signs and blanks, each without its "@".
export const parseUsernames = (text: string) => parts(text, /[\r\n,@\s]+/).map((p) => p.replace(/^@/, ""));

// Addresses to invite: only the parts that hold an "@".
export const parseInviteEmails = (text: string) => parts(text, /[\r\n,]+/).filter((p) => p.includes("@"));

export type ShareForm = {
  expiry: Expiry;
  pinRequired: boolean;
  pin: string;
  label: string;
  restrictEmails: boolean;
  emails: string;
  restrictUsers: boolean;
  usernames: string;
  allowDownload: boolean;
  isPrivate: boolean;
  allowFeedback: boolean;
};

export const DEFAULT_SHARE_FORM: ShareForm = {
  expiry: "7d",
  pinRequired: false,
  pin: "",
  label: "",
  restrictEmails: false,
  emails: "",
  restrictUsers: false,
  usernames: "",
  allowDownload: true,
  isPrivate: true,
  allowFeedback: false,
};

const listOrNull = (list: string[]) => (list.length > 0 ? list : null);

// The body of POST /api/shares, or the error that stops it.
export function shareRequestBody(trackId: string, f: ShareForm): { body: Record<string, unknown> } | { error: string } {
  if (f.pinRequired && !isPin(f.pin)) return { error: PIN_ERROR };
  return {
    body: {
      expires_in: f.expiry === "never" ? null : f.expiry,
      access_code: f.pinRequired ? f.pin : null,
      label: f.label.trim() === "" ? null : f.label,
      whitelist: f.restrictEmails ? listOrNull(parseEmails(f.emails)) : null,
      username_whitelist: f.restrictUsers ? listOrNull(parseUsernames(f.usernames)) : null,
      allow_download: f.allowDownload,
      is_private: f.isPrivate,
      track_id: trackId,
      allow_feedback: f.allowFeedback,
    },
  };
}

export function inviteResultText(count: number, emailSent: boolean): string {
  return `${count} ${count === 1 ? "invite" : "invites"} sent${emailSent ? " via email" : " — copy links to share manually"}`;
}

export type TrackLink = {
  id: string;
  token: string;
  label: string | null;
  expires_at: string | null;
  view_count: number;
  download_count: number;
  access_code: string | null;
  allow_download: boolean;
};

export function expiryText(expiresAt: string | null, now: number, locale?: string): string {
  if (expiresAt === null) return "Never expires";
  const at = new Date(expiresAt);
  if (at.getTime() <= now) return "Expired";
  return `Expires ${at.toLocaleDateString(locale, { month: "short", day: "numeric" })}`;
}

// The line under a link's label in "Manage"; the counts are always plural.
export function linkDetails(link: TrackLink, now: number, locale?: string): string {
  let text = `${expiryText(link.expires_at, now, locale)} · ${link.view_count} views · ${link.download_count} dl`;
  if (link.access_code) text += " · PIN";
  if (link.allow_download === false) text += " · No download";
  return text;
}

export const shortToken = (token: string) => `${token.slice(0, 12)}…`;

// ---- the playlist's link ----

export type PlaylistLink = { url: string; allow_download: boolean; is_public: boolean; pin: string | null; view_count: number };

// The token of a playlist link's address (its last path segment); "" when
// the address has none.
export function linkToken(url: string): string {
  try {
    return new URL(url).pathname.split("/").filter(Boolean).at(-1) ?? "";
  } catch {
    return "";
  }
}

export type PlaylistPerson = {
  user_id: string;
  username: string | null;
  display_name: string | null;
  avatar_url: string | null;
  role: string | null;
};

export type PlaylistSettings = { allowDownload: boolean; pinRequired: boolean; pin: string; makePublic: boolean };

export const DEFAULT_PLAYLIST_SETTINGS: PlaylistSettings = { allowDownload: true, pinRequired: false, pin: "", makePublic: false };

export function settingsOf(link: PlaylistLink | null): PlaylistSettings {
  if (!link) return { ...DEFAULT_PLAYLIST_SETTINGS };
  return { allowDownload: link.allow_download, makePublic: link.is_public, pinRequired: link.pin !== null && link.pin !== "", pin: link.pin ?? "" };
}

// A public link and a PIN never stand together.
export function withPinRequired(s: PlaylistSettings, on: boolean): PlaylistSettings {
  return on ? { ...s, pinRequired: true, makePublic: false } : { ...s, pinRequired: false, pin: "" };
}

export function withPublic(s: PlaylistSettings, on: boolean): PlaylistSettings {
  return on ? { ...s, makePublic: true, pinRequired: false, pin: "" } : { ...s, makePublic: false };
}

export const pinToSend = (s: PlaylistSettings) => (s.pinRequired ? s.pin : null);

export function playlistLinkBody(s: PlaylistSettings): { body: { allow_download: boolean; is_public: boolean; pin: string | null } } | { error: string } {
  if (s.pinRequired && !isPin(s.pin)) return { error: PIN_ERROR };
  return { body: { allow_download: s.allowDownload, is_public: s.makePublic, pin: pinToSend(s) } };
}

export function hasUnsavedChanges(link: PlaylistLink | null, s: PlaylistSettings): boolean {
  if (!link) return false;
  return s.allowDownload !== link.allow_download || s.makePublic !== link.is_public || pinToSend(s) !== (link.pin ?? null);
}

export function publicSubtext(s: PlaylistSettings): string {
  if (s.makePublic) return "Anyone with the link can view and play it";
  if (s.pinRequired) return "Off while a PIN is required";
  return "Off: people ask, and you approve each one";
}

export const viewsText = (n: number) => `${n} ${n === 1 ? "view" : "views"}`;

export function personName(p: Pick<PlaylistPerson, "username" | "display_name">): string | null {
  if (p.username) return `@${p.username}`;
  if (p.display_name) return p.display_name;
  return null;
}

export const personInitial = (p: Pick<PlaylistPerson, "username" | "display_name">) => (p.username || p.display_name || "?").charAt(0).toUpperCase();

// The name typed into "Share with user": trimmed, one leading "@" off.
export const typedUsername = (text: string) => text.trim().replace(/^@/, "");
