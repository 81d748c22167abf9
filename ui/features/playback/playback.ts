"use client";
// The page's one instance of the playback sources, over the real backend
// client, native commands, local storage and window events.

import { useEffect, useState } from "react";
import { getBackendClient, loadBackendClient } from "@/lib/backend/client";
import { invokeCommand } from "@/lib/native";
import { DOWNLOADS_CHANGED_EVENT, PlaybackSources } from "./sources";

let instance: PlaybackSources | undefined;

export function playbackSources(): PlaybackSources {
  if (!instance) {
    const sources = new PlaybackSources({
      client: getBackendClient,
      invoke: (command, args) => invokeCommand(command, args),
      storage: () => (typeof window === "undefined" ? null : window.localStorage),
      dispatch: (event) => window.dispatchEvent(event),
    });
    instance = sources;
    if (typeof window !== "undefined") {
      // Following the session needs the client, whose library loads after
      // the first render; the tracks' sources are asked for only later.
      void loadBackendClient().then(() => sources.start());
      if (process.env.NEXT_PUBLIC_SONVEX_TEST_HOOKS === "1") {
        (window as unknown as { __sonvexPlayback?: PlaybackSources }).__sonvexPlayback = instance;
      }
    }
  }
  return instance;
}

export const resolvePlaybackUrl = (trackId: string) => playbackSources().resolvePlaybackUrl(trackId);
export const downloadTrack = (trackId: string) => playbackSources().download(trackId);
export const removeDownload = (trackId: string) => playbackSources().removeDownload(trackId);
export const isAvailableOffline = (trackId: string) => playbackSources().isAvailableOffline(trackId);
export const isSyncedLocally = (trackId: string) => playbackSources().isSyncedLocally(trackId);
export const hasDownload = (trackId: string) => playbackSources().hasDownload(trackId);
export const webPlaybackSource = (trackId: string) => playbackSources().webPlaybackSource(trackId);
export const forgetRow = (trackId: string) => playbackSources().forgetRow(trackId);
export const loadTrackRow = (trackId: string, fresh?: boolean) => playbackSources().loadRow(trackId, fresh);

// Draws the calling view again whenever the offline copies or the synced
// originals may have changed; a view that shows them looks at the synced
// originals afresh when it opens (one may have gone meanwhile).
export function useDownloadsVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const sources = playbackSources();
    void loadBackendClient().then(() => sources.loadSyncedSet());
    const bump = () => setVersion((v) => v + 1);
    window.addEventListener(DOWNLOADS_CHANGED_EVENT, bump);
    return () => window.removeEventListener(DOWNLOADS_CHANGED_EVENT, bump);
  }, []);
  return version;
}
