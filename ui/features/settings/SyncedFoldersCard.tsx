"use client";
// The settings page's "Synced folders" card: the watched folders, adding
// (with a look at what a folder holds first) and removing them, the import
// in progress, and the way to the review of what folder sync uploaded.

import { useCallback, useEffect, useState } from "react";
import { formatBytes } from "@/features/folder-sync/banner";
import {
  addFolder,
  cancelFolderSyncImport,
  folderSyncUser,
  importedFiles,
  listFolders,
  previewFolder,
  removeFolder,
  startFolderSync,
  useFolderSyncView,
  type FolderPreview,
  type WatchedFolder,
} from "@/features/folder-sync";
import { useUserId } from "@/features/library/use-user-id";
import { KeySetupLink, useKeyStatus } from "@/features/keys/KeySetupNote";
import { offersKeySetup, syncedFoldersLine } from "@/features/keys/setup-offer";
import { isNativeShell } from "@/lib/native";
import { DialogFrame } from "@/features/sharing/DialogFrame";
import { countText } from "@/lib/text";
import { FolderSyncReviewDialog } from "./FolderSyncReviewDialog";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

async function pickFolder(): Promise<unknown> {
  const { open } = await import("@/lib/shell/dialog");
  return open({ directory: true, multiple: false, title: "Choose a folder to sync" });
}

function FolderIcon() {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.5} className="h-5 w-5 shrink-0 text-white/50" aria-hidden="true">
      <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
    </svg>
  );
}

export function SyncedFoldersCard() {
  const view = useFolderSyncView();
  const userId = useUserId();
  const keyStatus = useKeyStatus(userId);
  const [folders, setFolders] = useState<WatchedFolder[] | null>(null);
  const [importedCount, setImportedCount] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [pending, setPending] = useState<FolderPreview | null>(null);
  const [reviewing, setReviewing] = useState(false);

  const load = useCallback(async () => {
    if (!userId) return;
    try {
      if (folderSyncUser() !== userId) await startFolderSync(userId);
      const [list, imported] = await Promise.all([listFolders(userId), importedFiles(userId)]);
      setFolders(list ?? []);
      setImportedCount((imported ?? []).length);
    } catch (e) {
      setError(message(e));
      setFolders([]);
    }
  }, [userId]);

  useEffect(() => {
    void load();
  }, [load, view.finishedAt]);

  const add = async (path: string, importExisting: boolean) => {
    if (!userId) return;
    setPending(null);
    try {
      await addFolder(userId, path, importExisting);
    } catch (e) {
      setError(message(e));
    }
    await load();
  };

  const choose = async () => {
    if (!userId) return;
    setError(null);
    let picked: unknown;
    try {
      picked = await pickFolder();
    } catch (e) {
      setError(message(e));
      return;
    }
    if (typeof picked !== "string") return;
    setChecking(true);
    try {
      const preview = await previewFolder(userId, picked);
      if (preview.count === 0) await add(preview.path, false);
      else setPending(preview);
    } catch (e) {
      setError(message(e));
    } finally {
      setChecking(false);
    }
  };

  const remove = async (path: string) => {
    if (!userId) return;
    setError(null);
    try {
      await removeFolder(userId, path);
    } catch (e) {
      setError(message(e));
    }
    await load();
  };

  return (
    <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5">
      <div className="flex items-center justify-between">
        <h2 className="text-base font-semibold text-white">Synced folders</h2>
        <button
          type="button"
          disabled={checking}
          onClick={() => void choose()}
          className="rounded-full bg-white/10 px-3 py-1.5 text-sm text-white hover:bg-white/15 disabled:opacity-50"
        >
          {checking ? "Checking…" : "Add folder"}
        </button>
      </div>
      <p className="mt-1 text-sm text-neutral-400" data-testid="synced-folders-line">
        {syncedFoldersLine(keyStatus)}
        {offersKeySetup(keyStatus, isNativeShell()) && (
          <>
            {" "}
            <KeySetupLink />
          </>
        )}
      </p>

      <div className="mt-4">
        {folders === null ? (
          <div className="h-12 animate-pulse rounded-xl bg-white/5" data-testid="folders-loading" />
        ) : folders.length === 0 ? (
          <p className="text-sm text-white/50">No synced folders yet.</p>
        ) : (
          <ul className="space-y-2">
            {folders.map((f) => (
              <li key={f.path} className="flex items-center gap-3 rounded-xl bg-white/5 px-3 py-2" data-testid="synced-folder">
                <FolderIcon />
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm text-white">{f.name}</p>
                  <p className={`truncate text-xs ${f.exists ? "text-white/40" : "text-amber-400"}`} title={f.path}>
                    {f.exists ? f.path : "Folder not found. Reconnect the drive or remove it."}
                  </p>
                </div>
                <button type="button" title="Stop syncing this folder" onClick={() => void remove(f.path)} className="text-sm text-white/60 hover:text-white">
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>

      {view.current && (
        <p className="mt-3 flex items-center gap-2 text-sm text-white/70">
          {view.cancelling ? (
            `Stopping after ${view.current}…`
          ) : (
            <>
              <span>{`Syncing ${view.current}${view.queued > 0 ? ` · ${view.queued} more` : ""}`}</span>
              <button type="button" onClick={() => void cancelFolderSyncImport()} className="text-white/60 hover:text-white">
                Cancel
              </button>
            </>
          )}
        </p>
      )}

      {error && <p className="mt-3 text-xs text-red-400">{error}</p>}

      {importedCount > 0 && (
        <p className="mt-3 flex items-center gap-2 text-sm text-white/70">
          <span>{`${countText(importedCount, "track")} uploaded by folder sync`}</span>
          <button type="button" onClick={() => setReviewing(true)} className="text-white hover:underline">
            Review & delete
          </button>
        </p>
      )}

      <p className="mt-4 text-xs text-white/40">Syncs while Sonvex is open. Removing a folder keeps the tracks already uploaded.</p>

      {pending && (
        <DialogFrame label={`Sync “${pending.name}”?`} onClose={() => setPending(null)}>
          <h3 className="text-base font-semibold">{`Sync “${pending.name}”?`}</h3>
          <p className="mt-2 text-white/70">{`This folder has ${countText(pending.count, "audio file")} (${formatBytes(pending.bytes)}).`}</p>
          <div className="mt-5 flex flex-col gap-2">
            <button type="button" onClick={() => void add(pending.path, true)} className="rounded-full bg-white px-4 py-2 font-medium text-black">
              {`Upload all ${pending.count}`}
            </button>
            <button type="button" onClick={() => void add(pending.path, false)} className="rounded-full bg-white/10 px-4 py-2 text-white hover:bg-white/15">
              Only new files from now on
            </button>
            <button type="button" onClick={() => setPending(null)} className="rounded-full px-4 py-2 text-white/60 hover:text-white">
              Cancel
            </button>
          </div>
        </DialogFrame>
      )}

      {reviewing && userId && (
        <FolderSyncReviewDialog
          userId={userId}
          onClose={(changed) => {
            setReviewing(false);
            if (changed) void load();
          }}
        />
      )}
    </section>
  );
}
