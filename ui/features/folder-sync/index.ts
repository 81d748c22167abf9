"use client";
// The page's one folder sync, and what the layout, the session guard and
// the settings page use of it.

import { useSyncExternalStore } from "react";
import { isNativeShell } from "@/lib/native";
import { defaultFolderSyncEnv, folderCommands, FolderSync, idleView, type FolderSyncView } from "./folder-sync";

export type { FolderPreview, FolderSyncView, ImportedTrack, WatchedFolder } from "./folder-sync";

let instance: FolderSync | undefined;

export function folderSync(): FolderSync {
  instance ??= new FolderSync(defaultFolderSyncEnv);
  return instance;
}

// Folder sync is the desktop app's: in an ordinary browser nothing starts.
export const startFolderSync = async (userId: string) => {
  if (isNativeShell()) await folderSync().start(userId);
};
export const stopFolderSync = () => folderSync().stop();
export const answerFolderSyncConfirmation = (approve: boolean) => folderSync().answerConfirmation(approve);
export const cancelFolderSyncImport = () => folderSync().cancelImport();
export const folderSyncUser = () => folderSync().currentUser();

export const { listFolders, previewFolder, addFolder, removeFolder, importedFiles, forgetImports } = folderCommands(defaultFolderSyncEnv);

const SERVER_VIEW = idleView();

export function useFolderSyncView(): FolderSyncView {
  const sync = folderSync();
  return useSyncExternalStore(sync.subscribe, sync.getView, () => SERVER_VIEW);
}
