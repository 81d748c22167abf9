// Saves a track's web-playable file through the system's handler: a
// signed URL of 60 seconds that the storage answers as an attachment named
// after the title.

import { getBackendClient } from "@/lib/backend/client";
import { downloadExtension } from "./format";
import { webPlayablePath } from "./track-rules";

export const DOWNLOAD_URL_SECONDS = 60;

export type DownloadableTrack = {
  title?: string | null;
  format?: string | null;
  storage_path: string;
  encryption_version?: number | null;
  web_storage_path?: string | null;
};

export const downloadName = (t: DownloadableTrack) => `${t.title || "track"}.${downloadExtension(t.format)}`;

export async function downloadTrackFile(track: DownloadableTrack): Promise<void> {
  const path = webPlayablePath(track);
  if (!path) return;
  const { data } = await getBackendClient()
    .storage.from("tracks")
    .createSignedUrl(path, DOWNLOAD_URL_SECONDS, { download: downloadName(track) });
  if (!data?.signedUrl) return;
  const a = document.createElement("a");
  a.href = data.signedUrl;
  a.rel = "noopener";
  document.body.appendChild(a);
  a.click();
  a.remove();
}
