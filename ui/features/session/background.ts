// The signed-in user's background work, started once the session guard's
// checks pass: it runs once per user until a sign-out or a change of user.

import { logDebug } from "@/features/debug/log";
import { startFolderSync, stopFolderSync } from "@/features/folder-sync";
import { startGrantSync } from "@/features/grants";
import { syncPublicKey } from "@/features/keys/key-status";
import { setReadyUser } from "./guard";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Each piece starts without waiting for the one before.
export function startUserBackgroundWork(userId: string): void {
  setReadyUser(userId);
  void syncPublicKey(userId).catch(() => {});
  startGrantSync();
  void startFolderSync(userId).catch((e: unknown) => logDebug(`folder sync ${message(e)}`));
}

// On sign-out: the folder sync stops (the grant cycles find no session).
export function stopUserBackgroundWork(): void {
  void stopFolderSync();
}
