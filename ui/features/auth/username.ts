// The username chosen at setup: what the field keeps of what is typed, and
// what the availability check says. The settings card checks a new
// username with the same rules.

import { USERNAME_PATTERN } from "@/lib/links";

export const CHECK_DELAY_MS = 350;

export type UsernameStatus = "idle" | "invalid" | "checking" | "available" | "taken";

export const cleanUsername = (typed: string) => typed.replace(/[^A-Za-z0-9_]/g, "").slice(0, 20);

// The status at once after a change; "checking" means a lookup follows.
export function statusBeforeCheck(name: string): UsernameStatus {
  if (name === "") return "idle";
  return USERNAME_PATTERN.test(name) ? "checking" : "invalid";
}

// The site's answer: available only when it says so; a lookup that got no
// usable answer lets the user try, and the save decides.
export async function checkAvailability(name: string, fetcher: typeof fetch = fetch): Promise<"available" | "taken"> {
  try {
    const r = await fetcher(`/api/username?u=${encodeURIComponent(name)}`);
    const body = (await r.json()) as { available?: unknown };
    return body?.available === true ? "available" : "taken";
  } catch {
    return "available";
  }
}

export function usernameHint(status: UsernameStatus, name: string): { text: string; tone: "bad" | "good" } | null {
  if (status === "invalid" && name !== "") return { text: "Letters, numbers, underscores \u2014 4 to 20 characters", tone: "bad" };
  if (status === "taken") return { text: "That username is taken", tone: "bad" };
  if (status === "available") return { text: `@${name} is available`, tone: "good" };
  return null;
}

export const SAVE_FAILED = "Something went wrong. Please try again.";
export const SAVE_UNREACHABLE = "Network error. Please try again.";

// Saves the username: null on success, else the text to show.
export async function saveUsername(name: string, fetcher: typeof fetch = fetch): Promise<string | null> {
  let r: Response;
  let body: { error?: unknown } | null;
  try {
    r = await fetcher("/api/profile", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: name }),
    });
    body = (await r.json().catch(() => null)) as { error?: unknown } | null;
  } catch {
    return SAVE_UNREACHABLE;
  }
  if (r.ok) return null;
  return typeof body?.error === "string" && body.error !== "" ? body.error : SAVE_FAILED;
}
