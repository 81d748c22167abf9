// What other areas use of the grant sync, the web copies and the saved
// copies.

export { requestGrantSync, startGrantSync } from "./grant-sync";
export { disableWebPlayback, enableWebPlayback } from "./web-copy";
export { saveEncryptedCopy, type SourceTrack } from "./saved-copy";

import { requestGrantSync as request } from "./grant-sync";
import { disableWebPlayback as disable, enableWebPlayback as enable } from "./web-copy";
import { saveEncryptedCopy as save } from "./saved-copy";

// The test build reaches these flows before the menus that call them exist.
if (typeof window !== "undefined" && process.env.NEXT_PUBLIC_SONVEX_TEST_HOOKS === "1") {
  (window as unknown as Record<string, unknown>).__sonvexGrants = {
    requestGrantSync: request,
    enableWebPlayback: enable,
    disableWebPlayback: disable,
    saveEncryptedCopy: save,
  };
}
