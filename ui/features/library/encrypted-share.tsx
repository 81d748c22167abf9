"use client";
// The library's entries for an encrypted track's sharing: the encrypted
// share dialog and the web-playback menu entry of the sharing feature.
//
// GAP (until the encrypted share dialog lands): an encrypted track with its
// web copy on gets the web link dialog; one without, a notice. The menu has
// no web-playback entry yet.

import { ShareLinkDialog } from "@/features/sharing/ShareLinkDialog";
import { Modal } from "@/features/playlists/Modal";
import type { LibraryRow } from "./library";

export function EncryptedShareEntry({ track, onClose }: { track: LibraryRow; onClose: () => void }) {
  if (track.web_storage_path) return <ShareLinkDialog trackId={track.id} trackTitle={track.title || "Untitled"} onClose={onClose} />;
  return (
    <Modal label="Share" onClose={onClose}>
      <p>Sharing this end-to-end encrypted track with people isn&apos;t available in this version yet.</p>
      <button type="button" className="mt-4 self-end rounded-full border border-white/15 px-4 py-2 hover:bg-white/10" onClick={onClose}>
        Close
      </button>
    </Modal>
  );
}

export function WebPlaybackEntry(_props: { track: LibraryRow; onClose: () => void }) {
  return null;
}
