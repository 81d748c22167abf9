// Where the desktop program leads an account that has no key yet to set one
// up, and what pages say where that missing key shows. Only the desktop
// program holds the key commands: a page in an ordinary browser offers no
// setup.

import type { KeyStatus } from "./key-status";

export const SETUP_PATH = "/encryption";
export const SETUP_LINK_TEXT = "Set up encryption";

// Whether this user, here, is one to offer the key setup to.
export function offersKeySetup(status: KeyStatus | null, native: boolean): boolean {
  return native && status === "none";
}

// Routes from which a user whose checks pass enters the program: the start
// page, the sign-in pages and the sign-in flows' "/dashboard". An account
// without a key is led to the setup from there; a page opened directly
// shows, and says so where the key is missing.
export function isEntryRoute(path: string): boolean {
  return path === "/" || path === "/dashboard" || path.startsWith("/sign-in") || path.startsWith("/sign-up");
}

// Where the username page goes once the username is saved.
export function afterUsernamePath(status: KeyStatus | null, native: boolean): string {
  return offersKeySetup(status, native) ? SETUP_PATH : "/tracks";
}

export const UPLOAD_WITHOUT_KEY =
  "Encryption isn't set up on this computer, so tracks you upload now are stored unencrypted.";

const SYNCED_FOLDERS = {
  encrypted:
    "Audio in these folders is uploaded and encrypted automatically, including anything you export there later. It plays from the file on this computer, no download needed.",
  plain:
    "Audio in these folders is uploaded automatically, including anything you export there later. Encryption isn't set up on this computer, so it's stored unencrypted. It plays from the file on this computer, no download needed.",
  // Not known yet (or not readable): nothing is claimed about encryption.
  neutral:
    "Audio in these folders is uploaded automatically, including anything you export there later. It plays from the file on this computer, no download needed.",
} as const;

// The synced-folders card's line, true to how the imports are stored: an
// account without a key uploads them plain.
export function syncedFoldersLine(status: KeyStatus | null): string {
  if (status === "ready") return SYNCED_FOLDERS.encrypted;
  if (status === "none") return SYNCED_FOLDERS.plain;
  return SYNCED_FOLDERS.neutral;
}
