"use client";
import { PlaybackCard } from "@/features/settings/PlaybackCard";
import { SupportCard } from "@/features/settings/SupportCard";
import { SyncedFoldersCard } from "@/features/settings/SyncedFoldersCard";

// Until the account settings land, the playback, synced-folder and support
// cards in one column.
export default function SettingsPage() {
  return (
    <main className="mx-auto flex max-w-2xl flex-col gap-6 px-6 py-8">
      <PlaybackCard />
      <SyncedFoldersCard />
      <SupportCard />
    </main>
  );
}
