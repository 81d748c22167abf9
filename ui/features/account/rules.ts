// The settings page's decisions, apart from the cards that show them: the
// username's 30-day rule and its check, the password form's checks, the
// authenticator secret as it is shown, the photo's limits, the featured
// track's options and the confirmations of an account deletion.

import type { UsernameStatus } from "@/features/auth/username";
import { isEncryptedTrack } from "@/features/library/widgets/track-rules";
import { USERNAME_PATTERN } from "@/lib/links";

export const DAY_MS = 86_400_000;
export const USERNAME_CHANGE_DAYS = 30;
// The largest picture the crop dialog accepts (what it exports is small).
export const AVATAR_MAX_BYTES = 20_971_520;
export const AVATAR_HINT = "Click to upload · JPG, PNG, WebP · max 20 MB";

// Whole days until the username may change again (0: it may now).
export function daysUntilUsernameChange(changedAt: string | null | undefined, now: number): number {
  if (!changedAt) return 0;
  const since = (now - new Date(changedAt).getTime()) / DAY_MS;
  return Math.max(0, Math.ceil(USERNAME_CHANGE_DAYS - since));
}

// The status at once after a change of the new username; "checking" means
// a lookup follows.
export function usernameStatusBeforeCheck(name: string, current: string | null | undefined): UsernameStatus {
  if (name === "" || name === current) return "idle";
  return USERNAME_PATTERN.test(name) ? "checking" : "invalid";
}

export function usernameMessage(status: UsernameStatus, name: string): { text: string; tone: "bad" | "good" } | null {
  if (status === "taken") return { text: "That username is taken.", tone: "bad" };
  if (status === "invalid" && name !== "") return { text: "Letters, numbers, underscores — 4–20 characters.", tone: "bad" };
  if (status === "available") return { text: `@${name} is available.`, tone: "good" };
  return null;
}

export function passwordProblem(next: string, confirm: string): string | null {
  if (next.length < 8) return "New password must be at least 8 characters.";
  if (next !== confirm) return "Passwords do not match.";
  return null;
}

// What the two-factor card offers. Factors that could not be listed are
// neither enabled nor disabled: the card offers no decision on them.
export type TwoFactorView = "listing" | "unknown" | "enabled" | "enrolling" | "disabled";

export function twoFactorView(listing: boolean, factors: readonly unknown[] | null, enrolling: boolean): TwoFactorView {
  if (listing) return "listing";
  if (factors === null) return "unknown";
  if (factors.length > 0) return "enabled";
  return enrolling ? "enrolling" : "disabled";
}

// "1 March 2026" in the user's locale order.
export const longDate = (value: string | number | Date, locale?: string) =>
  new Date(value).toLocaleDateString(locale, { day: "numeric", month: "long", year: "numeric" });

export const groupSecret = (secret: string) => (secret.match(/.{1,4}/g) ?? []).join(" ");

// The letter in the round photo when there is none.
export function avatarInitial(username: string | null | undefined, email: string | null | undefined): string {
  const source = username || (email ?? "").split("@")[0];
  return source.charAt(0).toUpperCase();
}

export const avatarTooLarge = (file: { size: number }) => file.size > AVATAR_MAX_BYTES;

export type FeaturableTrack = {
  id: string;
  title: string | null;
  artist: string | null;
  storage_path: string | null;
  encryption_version: number | null;
  web_storage_path: string | null;
};

export const playsOnWeb = (t: FeaturableTrack) => Boolean(t.web_storage_path) || !isEncryptedTrack(t);

export function featuredOptionLabel(t: FeaturableTrack): string {
  const title = (t.title ?? "").trim() || "Untitled";
  return `${title}${t.artist ? ` — ${t.artist}` : ""}${playsOnWeb(t) ? "" : " (encrypted)"}`;
}

// Only the exact word goes on.
export const deletionConfirmed = (answer: string | null) => answer === "delete";

export const PRIVACY_ROWS = [
  { column: "is_public", title: "Public profile", line: "Let others find and view your profile." },
  { column: "show_top_tracks", title: "Show top tracks", line: "Display your most-played tracks on your profile." },
  { column: "show_top_playlists", title: "Show top playlists", line: "Display your most-played playlists." },
  { column: "show_hours", title: "Show hours listened", line: "Display your total listening time." },
] as const;

export type PrivacyColumn = (typeof PRIVACY_ROWS)[number]["column"];

// The site's answer confirms the switch only when it holds the new state.
export function privacySaved(answer: unknown, column: PrivacyColumn, value: boolean): boolean {
  return typeof answer === "object" && answer !== null && (answer as Record<string, unknown>)[column] === value;
}
