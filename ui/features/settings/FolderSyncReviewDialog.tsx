"use client";
// The tracks that folder sync uploaded, newest first, with those around the
// same time; the ticked ones are deleted from the library and folder sync
// forgets their files, so that they are not uploaded again.

import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { countText } from "@/lib/text";
import { forgetImports, importedFiles } from "@/features/folder-sync";
import { DialogFrame } from "@/features/sharing/DialogFrame";
import { deleteFailureText, deleteTracks, findReviewTracks, type ReviewTrack } from "./settings";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

const when = (iso: string) =>
  new Date(iso).toLocaleString(undefined, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });

export function FolderSyncReviewDialog({ userId, onClose }: { userId: string; onClose: (changed: boolean) => void }) {
  const [tracks, setTracks] = useState<ReviewTrack[] | null>(null);
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [changed, setChanged] = useState(false);
  const deleting = progress !== null;

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const found = await findReviewTracks(getBackendClient(), userId, (await importedFiles(userId)) ?? []);
        if (!live) return;
        setTracks(found);
        setTicked(new Set(found.filter((t) => t.path).map((t) => t.id)));
      } catch (e) {
        if (!live) return;
        setError(message(e));
        setTracks([]);
      }
    })();
    return () => {
      live = false;
    };
  }, [userId]);

  const close = () => {
    if (!deleting) onClose(changed);
  };

  const toggle = (id: string) => {
    setConfirming(false);
    setTicked((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };

  const list = tracks ?? [];
  const allTicked = list.length > 0 && list.every((t) => ticked.has(t.id));
  const count = list.filter((t) => ticked.has(t.id)).length;

  const remove = async () => {
    const chosen = list.filter((t) => ticked.has(t.id));
    setError(null);
    setProgress({ done: 0, total: chosen.length });
    const deleted = await deleteTracks(
      chosen.map((t) => t.id),
      (url, init) => fetch(url, init),
      (done) => setProgress({ done, total: chosen.length }),
    );
    const paths = chosen.filter((t) => deleted.has(t.id) && t.path).map((t) => t.path!);
    if (paths.length > 0) await forgetImports(userId, paths).catch(() => {});
    window.dispatchEvent(new Event("sonvex:refresh"));
    setChanged(true);
    const failed = chosen.length - deleted.size;
    if (failed === 0) {
      onClose(true);
      return;
    }
    setError(deleteFailureText(failed));
    setProgress(null);
    setConfirming(false);
    setTracks(list.filter((t) => !deleted.has(t.id)));
    setTicked(new Set(chosen.filter((t) => !deleted.has(t.id)).map((t) => t.id)));
  };

  return (
    <DialogFrame label="Tracks uploaded by folder sync" onClose={close}>
      <div className="flex items-start justify-between gap-3">
        <h3 className="text-base font-semibold">Tracks uploaded by folder sync</h3>
        <button type="button" aria-label="Close" disabled={deleting} onClick={close} className="text-white/60 hover:text-white disabled:opacity-40">
          ✕
        </button>
      </div>
      <p className="mt-1 text-xs text-white/50">
        Newest first. Ticked tracks will be deleted from Sonvex. Your files on this computer aren&apos;t touched and won&apos;t upload again.
      </p>

      <div className="mt-4 max-h-[50vh] overflow-y-auto">
        {tracks === null ? (
          <p className="text-white/50">Finding tracks…</p>
        ) : list.length === 0 ? (
          !error && <p className="text-white/50">None of them are in your library anymore.</p>
        ) : (
          <ul className="space-y-1">
            {list.map((t, i) => (
              <li key={t.id}>
                {!t.path && (i === 0 || list[i - 1].path) && <p className="mb-1 mt-3 text-[11px] uppercase tracking-wide text-white/40">Also uploaded around the same time</p>}
                <label className="flex cursor-pointer items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-white/5" data-testid="review-track">
                  <input type="checkbox" checked={ticked.has(t.id)} disabled={deleting} onChange={() => toggle(t.id)} />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-white">{t.title || t.original_filename || "Untitled"}</span>
                    <span className="block truncate text-xs text-white/40">{[t.artist, t.original_filename].filter(Boolean).join(" · ")}</span>
                  </span>
                  <span className="shrink-0 text-xs text-white/40">{when(t.created_at)}</span>
                </label>
              </li>
            ))}
          </ul>
        )}
      </div>

      {error && <p className="mt-3 text-xs text-red-400">{error}</p>}

      <div className="mt-4 flex items-center justify-between gap-2">
        <button
          type="button"
          disabled={deleting || list.length === 0}
          onClick={() => {
            setConfirming(false);
            setTicked(allTicked ? new Set() : new Set(list.map((t) => t.id)));
          }}
          className="text-sm text-white/60 hover:text-white disabled:opacity-40"
        >
          {allTicked ? "Select none" : "Select all"}
        </button>
        {deleting ? (
          <span className="text-sm text-white/70">{`Deleting ${progress.done} of ${progress.total}…`}</span>
        ) : confirming ? (
          <span className="flex gap-2">
            <button type="button" onClick={() => setConfirming(false)} className="rounded-full px-3 py-1.5 text-sm text-white/70 hover:text-white">
              Keep
            </button>
            <button type="button" onClick={() => void remove()} className="rounded-full bg-red-500 px-3 py-1.5 text-sm font-medium text-white">
              {`Yes, delete ${count}`}
            </button>
          </span>
        ) : (
          <button
            type="button"
            disabled={count === 0}
            onClick={() => setConfirming(true)}
            className="rounded-full bg-white/10 px-3 py-1.5 text-sm text-white hover:bg-white/15 disabled:opacity-40"
          >
            {`Delete ${countText(count, "track")}`}
          </button>
        )}
      </div>
    </DialogFrame>
  );
}
