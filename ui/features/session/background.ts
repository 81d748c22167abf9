// The signed-in user's background work, started once the session guard's
// checks pass: it runs once per user until a sign-out or a change of user.

import { syncPublicKey } from "@/features/keys/key-status";
import { setReadyUser } from "./guard";

export function startUserBackgroundWork(userId: string): void {
  setReadyUser(userId);
  void syncPublicKey(userId).catch(() => {});
}
