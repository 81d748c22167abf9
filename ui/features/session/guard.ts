// The session guard's decisions: for a route, whether the signed-in user
// may see it now or must first sign in, pass the second factor, choose a
// username or restore the account key. The effects (reading the session,
// the backend, the key commands) come in as functions, so that a test can
// drive every branch.

import type { KeyStatus } from "@/features/keys/key-status";
import { isEntryRoute, offersKeySetup, SETUP_PATH } from "@/features/keys/setup-offer";

export const SIGNED_OUT_EVENT = "sonvex:signed-out";

const SIGN_IN_PREFIXES = ["/sign-in", "/sign-up"];
const OPEN_PREFIXES = [...SIGN_IN_PREFIXES, "/setup-username", "/encryption"];

export const isSignInRoute = (path: string) => SIGN_IN_PREFIXES.some((p) => path.startsWith(p));
export const isOpenRoute = (path: string) => OPEN_PREFIXES.some((p) => path.startsWith(p));

// The user whose checks last passed and whose background work runs; one for
// the whole page.
let readyUser: string | null = null;
export const getReadyUser = () => readyUser;
export const setReadyUser = (id: string | null) => {
  readyUser = id;
};

// The session user that the latest check read, still a promise while it
// reads. At a cold load the client announces the stored session with
// "SIGNED_IN" while the first check is reading that very session: a second
// check for the same user would only repeat the first.
let latestRead: Promise<string | null> | null = null;
// For tests: the page as at load.
export const forgetLatestRead = () => {
  latestRead = null;
};

// Whether a "SIGNED_IN" of `userId` needs the checks run again: unless the
// latest check read that user's session, it does.
export async function signInNeedsRecheck(userId: string): Promise<boolean> {
  const read = latestRead;
  if (!read) return true;
  return (await read.catch(() => null)) !== userId;
}

// A ready user sees ordinary pages at once while the checks run again.
export function showableAtOnce(path: string): boolean {
  return readyUser !== null && path !== "/" && !isSignInRoute(path);
}

export type GuardEffects = {
  // The signed-in user's id, or null without a session.
  sessionUser(): Promise<string | null>;
  // The assurance levels, or null when they could not be read.
  assurance(): Promise<{ currentLevel: string | null; nextLevel: string | null } | null>;
  // The user's username ("" or null when unset), or undefined when the
  // profile could not be read.
  username(userId: string): Promise<string | null | undefined>;
  keyStatus(userId: string): Promise<KeyStatus>;
  // Whether a key can be set up here (the desktop program's key commands).
  keySetupHere(): boolean;
  log(line: string): void;
  startBackgroundWork(userId: string): void;
  signedOut(): void;
};

export type GuardOutcome = { show: true } | { show: false; replace: string };

const show: GuardOutcome = { show: true };
const to = (path: string): GuardOutcome => ({ show: false, replace: path });

export async function checkRoute(path: string, fx: GuardEffects): Promise<GuardOutcome> {
  const read = fx.sessionUser();
  latestRead = read;
  const user = await read;
  if (!user) {
    if (readyUser !== null) fx.signedOut();
    readyUser = null;
    return isSignInRoute(path) ? show : to("/sign-in");
  }
  if (user === readyUser) {
    return path === "/" || (isSignInRoute(path) && path !== "/sign-in/mfa") ? to("/home") : show;
  }
  const aal = await fx.assurance();
  if (aal && aal.nextLevel === "aal2" && aal.currentLevel !== "aal2") {
    return path === "/sign-in/mfa" ? show : to("/sign-in/mfa");
  }
  if (isOpenRoute(path) && (!isSignInRoute(path) || path === "/sign-in/mfa")) return show;
  const username = await fx.username(user);
  if (username !== undefined && !username) return to("/setup-username");
  const status = await fx.keyStatus(user);
  fx.log(`key status ${status}`);
  if (status === "needsRestore") return to("/encryption?mode=restore");
  // An account without a key entering the desktop program is offered the
  // setup first; its background work starts when the setup view is left.
  if (offersKeySetup(status, fx.keySetupHere()) && isEntryRoute(path)) return to(SETUP_PATH);
  fx.startBackgroundWork(user);
  return path === "/" || isSignInRoute(path) ? to("/home") : show;
}
