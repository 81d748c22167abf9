// What other areas use of the grant sync, the web copies and the saved
// copies.

export { requestGrantSync, startGrantSync } from "./grant-sync";
export { disableWebPlayback, enableWebPlayback } from "./web-copy";
export { saveEncryptedCopy, type SourceTrack } from "./saved-copy";
