"use client";
// Several selected tracks into one playlist: one request per track, in the
// given order, and a report of what the site answered (refused additions
// are named).

import { useEffect, useRef, useState } from "react";
import { useBodyScrollLock } from "@/lib/body-scroll-lock";
import { siteApi } from "@/features/sharing/api";
import { playlistTracksChanged } from "@/features/playlists/changes";
import { Modal } from "@/features/playlists/Modal";
import { LibraryIcon, Spinner } from "./icons";
import { addOutcome, addOutcomeText, type AddAnswer, type AddOutcome } from "./library";

export const DONE_CLOSE_MS = 800;

type Choice = { id: string; name: string };

export function AddTracksToPlaylistDialog({
  tracks,
  onClose,
  onDone,
}: {
  tracks: { id: string; title: string | null }[];
  onClose: () => void;
  onDone: () => void;
}) {
  const [playlists, setPlaylists] = useState<Choice[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [result, setResult] = useState<{ playlistId: string; outcome: AddOutcome } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useBodyScrollLock();
  useEffect(() => {
    let live = true;
    void siteApi<{ playlists?: Choice[] }>("GET", "/api/playlists").then((r) => {
      if (!live) return;
      if (r.unreachable || !r.ok) setLoadError("Couldn't load your playlists. Check your connection and try again.");
      setPlaylists(!r.unreachable && r.ok && Array.isArray(r.data.playlists) ? r.data.playlists : []);
    });
    return () => {
      live = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const choose = async (playlistId: string) => {
    setBusy(playlistId);
    const answers: AddAnswer[] = [];
    for (const t of tracks) {
      const r = await siteApi("POST", `/api/playlists/${encodeURIComponent(playlistId)}/tracks`, { track_id: t.id });
      answers.push(r.unreachable ? { unreachable: true } : { ok: r.ok, status: r.status, error: typeof r.data.error === "string" ? r.data.error : null });
    }
    const outcome = addOutcome(tracks, answers);
    if (answers.some((a) => "ok" in a && a.ok)) playlistTracksChanged();
    setBusy(null);
    setResult({ playlistId, outcome });
    // All in: the dialog closes by itself; otherwise the report stays until
    // the user closes it.
    if (outcome.refused.length === 0) timer.current = setTimeout(onDone, DONE_CLOSE_MS);
  };

  const heading = `Add ${tracks.length} ${tracks.length === 1 ? "track" : "tracks"} to playlist`;
  return (
    <Modal label={heading} onClose={onClose}>
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-base font-semibold">{heading}</h2>
        <button type="button" aria-label="Close" className="rounded p-1 text-white/60 hover:text-white" onClick={onClose}>
          <LibraryIcon name="close" />
        </button>
      </div>
      {playlists === null ? (
        <p className="text-white/50">Loading…</p>
      ) : playlists.length === 0 ? (
        <p className="text-white/50">{loadError ?? "No playlists yet."}</p>
      ) : (
        <div className="max-h-64 space-y-1 overflow-y-auto">
          {playlists.map((p) => {
            const done = result?.playlistId === p.id && result.outcome.added > 0;
            return (
              <button
                key={p.id}
                type="button"
                disabled={busy !== null || result !== null}
                className={`flex w-full items-center justify-between rounded-lg px-3 py-2 text-left hover:bg-white/10 disabled:cursor-default ${done ? "text-green-400" : ""}`}
                onClick={() => void choose(p.id)}
              >
                <span className="truncate">{p.name}</span>
                {busy === p.id ? <Spinner /> : done ? <LibraryIcon name="check" /> : null}
              </button>
            );
          })}
        </div>
      )}
      {result && (
        <p role="status" className={`mt-3 text-sm ${result.outcome.refused.length > 0 ? "text-red-300" : "text-green-400"}`}>
          {addOutcomeText(result.outcome)}
        </p>
      )}
    </Modal>
  );
}
