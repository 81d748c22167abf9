// Changes made anywhere in the page since an answer was read: every change
// ("sonvex:refresh") counts one. A playlist's track count read before the
// last change may be out of date, and is not shown as if it were known.
import { REFRESH_EVENT } from "@/lib/backend/cached-query";

let changes = 0;
if (typeof window !== "undefined") window.addEventListener(REFRESH_EVENT, () => void changes++);

export const changesSoFar = (): number => changes;

// Tells every view that a playlist's tracks changed.
export function playlistTracksChanged(): void {
  window.dispatchEvent(new Event(REFRESH_EVENT));
}
