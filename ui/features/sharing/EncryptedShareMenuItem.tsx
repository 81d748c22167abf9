"use client";
// The track-menu entry that switches an encrypted track's web playback on
// or off without opening the share dialog.

import { useAppRouter } from "@/lib/router";
import { disableWebPlayback, enableWebPlayback } from "@/features/grants";
import { ContextMenuItem } from "@/features/library/widgets/ContextMenu";
import { notify } from "@/features/library/widgets/OfflineMenuItem";
import { isEncryptedTrack } from "@/features/library/widgets/track-rules";
import { turnOffQuestion, turnOnQuestion } from "./EncryptedShareClient";
import type { ShareableTrack } from "./EncryptedShareHost";

export function WebPlaybackMenuItem({ track, close }: { track: ShareableTrack; close: () => void }) {
  const router = useAppRouter();
  if (!isEncryptedTrack(track)) return null;
  const on = !!track.web_storage_path;
  return (
    <ContextMenuItem
      onSelect={() => {
        close();
        if (!window.confirm(on ? turnOffQuestion(track.title) : turnOnQuestion(track.title))) return;
        notify(on ? "Turning off web playback…" : "Preparing web playback…");
        void (on ? disableWebPlayback(track.id) : enableWebPlayback(track.id)).then(
          () => {
            notify(on ? "Web playback is off. The unencrypted copy was deleted." : "Web playback is on.");
            router.refresh();
          },
          (e: unknown) => notify(`Couldn't change web playback: ${e instanceof Error ? e.message : String(e)}`),
        );
      }}
    >
      {on ? "Turn off web playback" : "Enable web playback"}
    </ContextMenuItem>
  );
}
