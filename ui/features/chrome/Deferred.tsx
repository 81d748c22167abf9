"use client";
import dynamic from "next/dynamic";

// The layout's parts that draw nothing until something happens (a track
// played, a share opened, an update found, a folder synced) load after the
// first render, so that the page's first scripts stay small. What they show
// lives in stores outside them (the player's state and audio in the
// provider, folder sync's run in its own instance, the share being opened in
// the share host's slot), so nothing is missed before they arrive.
export const PlayerShell = dynamic(() => import("@/features/player/PlayerShell").then((m) => m.PlayerShell), { ssr: false });
export const FolderSyncBanner = dynamic(() => import("@/features/folder-sync/FolderSyncBanner").then((m) => m.FolderSyncBanner), { ssr: false });
export const EncryptedShareHost = dynamic(() => import("@/features/sharing/EncryptedShareHost").then((m) => m.EncryptedShareHost), { ssr: false });
export const UpdatePrompt = dynamic(() => import("@/features/update/UpdatePrompt").then((m) => m.UpdatePrompt), { ssr: false });
