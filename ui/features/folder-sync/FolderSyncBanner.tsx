"use client";
// Folder sync's progress, its request to confirm a large batch and the
// result of the last run, at the top right below the top bar.

import { useEffect, useState } from "react";
import { answerFolderSyncConfirmation, cancelFolderSyncImport, useFolderSyncView } from "./index";
import { bannerContent, resultDuration } from "./banner";

export function FolderSyncBanner() {
  const view = useFolderSyncView();
  const [showResult, setShowResult] = useState(false);

  useEffect(() => {
    if (view.finishedAt === 0) return;
    setShowResult(true);
    const timer = window.setTimeout(() => setShowResult(false), resultDuration(view));
    return () => window.clearTimeout(timer);
    // Only the end of a run starts the result's time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.finishedAt]);

  const content = bannerContent(view, showResult);
  if (!content) return null;

  if (content.kind === "confirm") {
    return (
      <div role="dialog" aria-label="Synced folders" className="fixed right-4 top-16 z-40 w-80 rounded-2xl bg-neutral-900/95 p-4 shadow-xl ring-1 ring-white/10">
        <p className="text-sm font-medium">{content.title}</p>
        <p className="mt-1 text-xs text-white/60">{content.detail}</p>
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" onClick={() => void answerFolderSyncConfirmation(false)} className="rounded-full px-3 py-1.5 text-sm text-white/70 hover:text-white">
            Skip
          </button>
          <button type="button" onClick={() => void answerFolderSyncConfirmation(true)} className="rounded-full bg-white px-3 py-1.5 text-sm font-medium text-black">
            {content.upload}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div role="status" className="fixed right-4 top-16 z-40 flex max-w-sm items-center gap-2 rounded-full bg-neutral-900/95 px-4 py-2 text-sm shadow-xl ring-1 ring-white/10">
      {content.kind === "progress" ? (
        <span aria-hidden="true" className="inline-block h-3.5 w-3.5 shrink-0 animate-spin rounded-full border-2 border-white/20 border-t-white" />
      ) : content.failed ? (
        <span aria-hidden="true" className="h-2 w-2 shrink-0 rounded-full bg-red-500" />
      ) : (
        <span aria-hidden="true" className="shrink-0 text-green-400">
          ✓
        </span>
      )}
      <span className="truncate">{content.text}</span>
      {content.kind === "progress" && content.cancel && (
        <button type="button" onClick={() => void cancelFolderSyncImport()} className="ml-1 shrink-0 text-white/60 hover:text-white">
          Cancel
        </button>
      )}
    </div>
  );
}
