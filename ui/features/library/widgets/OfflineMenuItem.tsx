"use client";
// The offline entry of a track's menu: "On this computer" for a synced
// original, else removing or making the offline copy.

import { downloadTrack, hasDownload, isSyncedLocally, removeDownload, useDownloadsVersion } from "@/features/playback/playback";
import { NOTICE_EVENT } from "@/features/playback/sources";
import { ContextMenuItem } from "./ContextMenu";

export const notify = (text: string) => window.dispatchEvent(new CustomEvent(NOTICE_EVENT, { detail: text }));

export function OfflineMenuItem({ trackId, onClose }: { trackId: string; onClose: () => void }) {
  useDownloadsVersion();
  if (isSyncedLocally(trackId)) {
    return (
      <div role="menuitem" aria-disabled="true" className="flex items-center gap-2 px-3 py-2 text-white/70">
        <svg viewBox="0 0 16 16" className="h-4 w-4 text-green-400" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
          <path d="M3 8.5l3 3 7-7" />
        </svg>
        On this computer
      </div>
    );
  }
  if (hasDownload(trackId)) {
    return (
      <ContextMenuItem
        onSelect={() => {
          onClose();
          void removeDownload(trackId).then(() => notify("Download removed."));
        }}
      >
        Remove download
      </ContextMenuItem>
    );
  }
  return (
    <ContextMenuItem
      onSelect={() => {
        onClose();
        notify("Downloading for offline…");
        void downloadTrack(trackId).then((failure) => notify(failure ?? "Available offline."));
      }}
    >
      Make available offline
    </ContextMenuItem>
  );
}
