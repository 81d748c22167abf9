// What the folder-sync banner shows for a view of the sync.

import type { FolderSyncView } from "./folder-sync";

export const RESULT_MS = 3_500;
export const ERROR_RESULT_MS = 6_000;

const KIB = 1024;
const MIB = 1_048_576;
const GIB = 1_073_741_824;

export function formatBytes(bytes: number): string {
  if (bytes < MIB) return `${Math.max(0, Math.round(bytes / KIB))} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(bytes < 10 * MIB ? 1 : 0)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

export type BannerContent =
  | { kind: "confirm"; title: string; detail: string; upload: string }
  | { kind: "progress"; text: string; cancel: boolean }
  | { kind: "result"; text: string; failed: boolean }
  | null;

// `showResult`: the last run ended recently enough for its result to show.
export function bannerContent(view: FolderSyncView, showResult: boolean): BannerContent {
  if (view.confirm && !view.current) {
    const { count, bytes } = view.confirm;
    return {
      kind: "confirm",
      title: `${count} new file${count === 1 ? "" : "s"} in your synced folders`,
      detail: `${formatBytes(bytes)}. Upload them to Sonvex?`,
      upload: `Upload ${count}`,
    };
  }
  if (view.current) {
    if (view.cancelling) return { kind: "progress", text: `Stopping after ${view.current}…`, cancel: false };
    return { kind: "progress", text: `Syncing ${view.current}${view.queued > 0 ? ` · ${view.queued} more` : ""}`, cancel: true };
  }
  if (!showResult) return null;
  if (view.error) return { kind: "result", text: view.error, failed: true };
  if (view.added > 0) return { kind: "result", text: `Added ${view.added} track${view.added === 1 ? "" : "s"} from synced folders`, failed: false };
  return null;
}

export const resultDuration = (view: FolderSyncView) => (view.error ? ERROR_RESULT_MS : RESULT_MS);
