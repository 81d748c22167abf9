"use client";
// /home: a greeting, the tracks played last on this computer, the newest
// playlists and the newest tracks, or an invitation to upload.

import { useEffect, useState } from "react";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { readRecentlyPlayed, usePlayer } from "@/features/player/PlayerProvider";
import type { PlayerTrack } from "@/features/player/types";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { Cover } from "@/features/library/Cover";
import { LibraryIcon } from "@/features/library/icons";
import { useUserId } from "@/features/library/use-user-id";
import { SkeletonFrame } from "@/features/library/widgets/SkeletonFrame";
import { coverUrl, toPlayerTrack } from "@/features/library/widgets/track-rules";
import { greetingFor, homeSections, loadHome, type HomeData } from "./home";

export function HomePage() {
  const data = useCachedQuery<HomeData>("home", (client, user) => loadHome(client, user.id));
  const userId = useUserId();
  const [recent, setRecent] = useState<PlayerTrack[]>([]);
  useEffect(() => {
    if (userId) setRecent(readRecentlyPlayed(userId));
  }, [userId]);

  if (!data) return <HomeSkeleton />;
  if (data.failed) return <LoadErrorView what="your home page" />;
  return <HomeView data={data} recentlyPlayed={recent} hour={new Date().getHours()} />;
}

const SECTION_HEAD = "mb-3 flex items-baseline justify-between";
const GRID = "grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4";

export function HomeView({ data, recentlyPlayed, hour }: { data: HomeData; recentlyPlayed: PlayerTrack[]; hour: number }) {
  const { playTracks } = usePlayer();
  const sections = homeSections(data, recentlyPlayed);
  const newest = data.tracks.map(toPlayerTrack);

  return (
    <main className="mx-auto max-w-6xl space-y-10 px-6 py-8 text-white">
      <h1 className="text-3xl font-bold">{greetingFor(hour, data.profile)}</h1>

      {sections.recent.length > 0 && (
        <section aria-label="Recently played">
          <h2 className="mb-3 text-lg font-semibold">Recently played</h2>
          <div className="flex gap-4 overflow-x-auto pb-2">
            {sections.recent.map((t, i) => (
              <button
                key={`${t.id}-${i}`}
                type="button"
                className="group w-[120px] shrink-0 text-left"
                onClick={() => playTracks(sections.recent, i, "home")}
              >
                <div className="relative h-[120px] w-[120px] overflow-hidden rounded-lg">
                  <Cover url={t.cover_art_url} />
                  <span className="absolute inset-0 flex items-center justify-center opacity-0 transition group-hover:opacity-100">
                    <span className="flex h-10 w-10 items-center justify-center rounded-full bg-white text-black">
                      <LibraryIcon name="play" className="h-5 w-5" />
                    </span>
                  </span>
                </div>
                <p className="mt-2 truncate text-sm font-medium">{t.title || "Untitled"}</p>
                <p className="truncate text-xs text-white/50">{t.artist || "Unknown"}</p>
              </button>
            ))}
          </div>
        </section>
      )}

      {sections.playlists && (
        <section aria-label="Your playlists">
          <div className={SECTION_HEAD}>
            <h2 className="text-lg font-semibold">Your playlists</h2>
            <AppLink href="/playlists" className="text-sm text-white/60 hover:text-white">
              See all
            </AppLink>
          </div>
          <div className={GRID}>
            {data.playlists.map((p) => (
              <AppLink key={p.id} href={`/playlists/${p.id}`} className="group block">
                <div className="aspect-square overflow-hidden rounded-xl">
                  <Cover url={coverUrl(p.cover_art_path)} playlist />
                </div>
                <p className="mt-2 truncate text-sm font-medium">{p.name}</p>
              </AppLink>
            ))}
          </div>
        </section>
      )}

      {sections.tracks && (
        <section aria-label="Recently added">
          <div className={SECTION_HEAD}>
            <h2 className="text-lg font-semibold">Recently added</h2>
            <AppLink href="/tracks" className="text-sm text-white/60 hover:text-white">
              See all
            </AppLink>
          </div>
          <div className={GRID}>
            {newest.map((t, i) => (
              <button key={t.id} type="button" className="group block text-left" onClick={() => playTracks(newest, i, "home")}>
                <div className="relative aspect-square overflow-hidden rounded-xl">
                  <Cover url={t.cover_art_url} />
                  <span className="absolute inset-0 flex items-center justify-center bg-black/30 opacity-0 transition group-hover:opacity-100">
                    <LibraryIcon name="play" className="h-10 w-10" />
                  </span>
                </div>
                <p className="mt-2 truncate text-sm font-medium">{t.title || "Untitled"}</p>
                <p className="truncate text-xs text-white/50">{t.artist || "Unknown artist"}</p>
              </button>
            ))}
          </div>
        </section>
      )}

      {sections.empty && (
        <section className="rounded-2xl border border-white/10 bg-white/5 p-10 text-center">
          <p className="text-lg font-semibold">Your library is empty</p>
          <p className="mt-1 text-sm text-white/60">Upload your first track to get started.</p>
          <AppLink href="/tracks/upload" className="mt-4 inline-block rounded-full bg-white px-4 py-2 text-sm font-medium text-black">
            Upload a track
          </AppLink>
        </section>
      )}
    </main>
  );
}

const CAPTIONS = ["w-20", "w-14", "w-24", "w-16", "w-20", "w-12"];

function HomeSkeleton() {
  return (
    <SkeletonFrame>
      <div className="sticky top-0 h-14" />
      <div aria-label="Loading" className="mx-auto max-w-6xl animate-pulse space-y-8 px-6 py-8">
        <div className="h-8 w-64 rounded bg-white/10" />
        <div className="flex gap-4 overflow-hidden">
          {CAPTIONS.map((w, i) => (
            <div key={i} className="w-[120px] shrink-0 space-y-2">
              <div className="h-[120px] w-[120px] rounded-lg bg-white/10" />
              <div className={`h-3 rounded bg-white/10 ${w}`} />
            </div>
          ))}
        </div>
        <div className={GRID}>
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="aspect-square rounded-xl bg-white/10" />
          ))}
        </div>
      </div>
    </SkeletonFrame>
  );
}
