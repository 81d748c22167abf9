"use client";
import { useRef, useState } from "react";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { REFRESH_EVENT, useCachedQuery } from "@/lib/backend/cached-query";
import { getBackendClient } from "@/lib/backend/client";
import { AppLink } from "@/lib/components/AppLink";
import { countText } from "@/lib/text";
import { avatarUrl, coverUrl, toPlayerTrack, type PlayableRow } from "@/features/library/widgets/track-rules";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { usePlayer } from "@/features/player/PlayerProvider";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { uploadAvatar } from "@/features/account/api";
import { AvatarCropDialog } from "./AvatarCropDialog";
import {
  hoursText,
  initialOf,
  memberSince,
  PERIODS,
  savedLine,
  shownName,
  topTrackQueue,
  topTracksOf,
  type Period,
  type ProfileStats,
  type TopPlaylist,
  type TopTrack,
} from "./profile";

const TRACK_COLUMNS = "id, title, artist, storage_path, format, duration, cover_art_path, encryption_version, web_storage_path";

type FeaturedRow = PlayableRow & { cover_art_url: string | null };

export type ProfileData = {
  profile: { username: string | null; display_name: string | null; bio: string | null; avatar_path: string | null; created_at: string | null } | null;
  counts: { track_count: number; playlist_count: number; play_count: number } | null;
  stats: ProfileStats | null;
  featured: FeaturedRow | null;
  playlist: { id: string; name: string | null; cover_art_path: string | null; track_count: number } | null;
  // The parts whose load failed; each is shown as failed, never as empty.
  failed: { profile: boolean; stats: boolean; featured: boolean; playlist: boolean };
};

async function siteJson<T>(path: string): Promise<T | null> {
  try {
    const r = await fetch(path, { cache: "no-store" });
    return r.ok ? ((await r.json()) as T) : null;
  } catch {
    return null;
  }
}

export async function loadProfile(client: SupabaseClient, user: User): Promise<ProfileData> {
  const [own, stats, featuredId, playlist] = await Promise.all([
    siteJson<{ profile: ProfileData["profile"]; stats: ProfileData["counts"] }>("/api/profile"),
    siteJson<ProfileStats>("/api/profile/stats"),
    client.from("profiles").select("featured_track_id").eq("id", user.id).maybeSingle(),
    client.from("playlists").select("id, name, cover_art_path").eq("user_id", user.id).eq("show_on_profile", true).limit(1).maybeSingle(),
  ]);
  const fid = (featuredId.data as { featured_track_id: string | null } | null)?.featured_track_id ?? null;
  const list = playlist.error ? null : (playlist.data as { id: string; name: string | null; cover_art_path: string | null } | null);
  const [track, count] = await Promise.all([
    fid ? client.from("tracks").select(TRACK_COLUMNS).eq("id", fid).maybeSingle() : null,
    list ? client.from("playlist_tracks").select("id", { count: "exact", head: true }).eq("playlist_id", list.id) : null,
  ]);
  const row = track && !track.error ? (track.data as PlayableRow | null) : null;
  return {
    profile: own?.profile ?? null,
    counts: own?.stats ?? null,
    stats,
    featured: row ? { ...row, cover_art_url: coverUrl(row.cover_art_path) } : null,
    playlist: list && !count?.error ? { ...list, track_count: count?.count ?? 0 } : null,
    failed: {
      profile: own === null,
      stats: stats === null,
      featured: Boolean(featuredId.error || track?.error),
      playlist: Boolean(playlist.error || count?.error),
    },
  };
}

// /profile: the user's own profile as others roughly see it, with the
// listening statistics; the photo changes here.
export function ProfilePage() {
  const data = useCachedQuery("profile", loadProfile);
  const [uploadedPath, setUploadedPath] = useState<string | undefined>(undefined);
  const [version, setVersion] = useState(0);
  const [file, setFile] = useState<File | null>(null);
  const [uploading, setUploading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement | null>(null);

  const upload = async (jpeg: Blob) => {
    setError(null);
    setUploading(true);
    const r = await uploadAvatar(jpeg);
    setUploading(false);
    if (!r.ok) {
      setError(r.error);
      return;
    }
    setUploadedPath(r.path);
    setVersion(Date.now());
    setFile(null);
    window.dispatchEvent(new Event(REFRESH_EVENT));
  };

  if (!data) {
    return (
      <main className="mx-auto flex w-full max-w-3xl flex-col items-center gap-4 px-6 py-12" aria-busy="true">
        <div className="h-24 w-24 animate-pulse rounded-full bg-white/10" />
        <div className="h-5 w-40 animate-pulse rounded bg-white/10" />
      </main>
    );
  }

  // Without its own answer the page would show the counts as zeros.
  if (data.failed.profile) return <LoadErrorView what="your profile" />;
  const p = data.profile;
  const path = uploadedPath !== undefined ? uploadedPath : (p?.avatar_path ?? null);
  const base = avatarUrl(path);
  const photo = base ? `${base}?v=${version}` : null;
  const name = shownName(p?.display_name, p?.username);
  return (
    <main className="relative mx-auto w-full max-w-3xl px-6 py-10">
      <Background photo={photo} />
      <div className="flex flex-col items-center text-center">
        <button
          type="button"
          aria-label="Change profile picture"
          disabled={uploading}
          onClick={() => picker.current?.click()}
          className="group relative h-24 w-24 overflow-hidden rounded-full bg-neutral-800 text-3xl font-semibold text-white"
        >
          {photo ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img src={photo} alt="" className="h-full w-full object-cover" />
          ) : (
            <span>{initialOf(p?.username, p?.display_name)}</span>
          )}
          <span className={`absolute inset-0 flex items-center justify-center bg-black/50 text-xs ${uploading ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}>
            {uploading ? "Uploading…" : "Change"}
          </span>
        </button>
        <input
          ref={picker}
          type="file"
          accept="image/*"
          className="hidden"
          data-testid="profile-photo-file"
          onChange={(e) => {
            const f = e.target.files?.[0];
            e.target.value = "";
            if (f) setFile(f);
          }}
        />
        <h1 className="mt-4 text-2xl font-semibold text-white">{name}</h1>
        {(p?.display_name ?? "").trim() && p?.username ? <p className="text-sm text-neutral-400">@{p.username}</p> : null}
        {(p?.bio ?? "").trim() ? <p className="mt-2 max-w-md whitespace-pre-line text-sm text-neutral-300">{p?.bio}</p> : null}
        {error && !file ? <p className="mt-2 text-sm text-red-400">{error}</p> : null}
        {p?.created_at ? <p className="mt-2 text-xs text-neutral-500">{memberSince(p.created_at)}</p> : null}
        <AppLink href="/settings" className="mt-4 rounded-full border border-white/15 px-4 py-1.5 text-sm text-white hover:bg-white/10">
          Edit profile
        </AppLink>
      </div>

      {data.failed.featured ? <PartFailed what="your featured track" /> : null}
      {data.featured ? <Featured track={data.featured} saves={data.stats?.featured_track_saves} /> : null}
      {data.failed.playlist ? <PartFailed what="the playlist on your profile" /> : null}
      {data.playlist ? <ProfilePlaylist playlist={data.playlist} /> : null}

      <div className="mt-8 grid grid-cols-3 gap-3">
        <Count label="Tracks" value={data.counts?.track_count ?? 0} />
        <Count label="Playlists" value={data.counts?.playlist_count ?? 0} />
        <Count label="Plays" value={data.counts?.play_count ?? 0} />
      </div>

      {data.stats ? <Statistics stats={data.stats} /> : <PartFailed what="your listening statistics" />}

      {file ? <AvatarCropDialog file={file} onCancel={() => setFile(null)} onConfirm={(j) => void upload(j)} confirming={uploading} error={error} /> : null}
    </main>
  );
}

// One part of the page that did not load, in its place.
function PartFailed({ what }: { what: string }) {
  return (
    <p role="alert" className="mt-6 text-center text-sm text-red-400">
      Couldn&apos;t load {what}.
    </p>
  );
}

function Background({ photo }: { photo: string | null }) {
  return (
    <div aria-hidden="true" className="pointer-events-none fixed inset-0 -z-10 overflow-hidden">
      {photo ? (
        <>
          {/* eslint-disable-next-line @next/next/no-img-element */}
          <img src={photo} alt="" className="h-full w-full scale-125 object-cover opacity-70" style={{ filter: "blur(60px)" }} />
          <div className="absolute inset-0" style={{ background: "linear-gradient(to bottom, rgba(0,0,0,0.45), rgba(0,0,0,0.8))" }} />
        </>
      ) : (
        <div className="h-full w-full" style={{ background: "linear-gradient(to bottom, #141414, #000)" }} />
      )}
    </div>
  );
}

function Featured({ track, saves }: { track: FeaturedRow; saves: number | undefined }) {
  const player = usePlayer();
  return (
    <section aria-label="Featured" className="mt-8 rounded-2xl border border-white/10 bg-white/[0.04] p-4">
      <div className="flex items-center justify-between">
        <p className="text-xs font-semibold tracking-wider text-neutral-400">FEATURED</p>
        <AppLink href="/settings" className="text-xs text-neutral-300 hover:underline">
          Change
        </AppLink>
      </div>
      <div className="mt-3 flex items-center gap-3">
        <div className="h-16 w-16 shrink-0 overflow-hidden rounded-lg">
          {track.cover_art_url ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img src={track.cover_art_url} alt="" className="h-full w-full object-cover" />
          ) : (
            <DefaultCover />
          )}
        </div>
        <div className="min-w-0 flex-1">
          <p className="truncate text-white">{track.title || "Untitled"}</p>
          <p className="truncate text-sm text-neutral-400">{track.artist || "Unknown artist"}</p>
        </div>
        <button
          type="button"
          aria-label="Play featured track"
          onClick={() => player.playTracks([toPlayerTrack(track)], 0, "profile")}
          className="flex h-11 w-11 items-center justify-center rounded-full bg-white text-black"
        >
          ▶
        </button>
      </div>
      <p className="mt-3 text-xs text-neutral-400">{savedLine(saves)}</p>
    </section>
  );
}

function ProfilePlaylist({ playlist }: { playlist: NonNullable<ProfileData["playlist"]> }) {
  const cover = coverUrl(playlist.cover_art_path);
  return (
    <section className="mt-6">
      <p className="text-xs font-semibold tracking-wider text-neutral-400">ON YOUR PROFILE</p>
      <AppLink href={`/playlists/${playlist.id}`} className="mt-2 flex items-center gap-3 rounded-2xl border border-white/10 bg-white/[0.04] p-3 hover:bg-white/[0.07]">
        <div className="h-14 w-14 shrink-0 overflow-hidden rounded-lg">
          {cover ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img src={cover} alt="" className="h-full w-full object-cover" />
          ) : (
            <DefaultCover playlist />
          )}
        </div>
        <div className="min-w-0 flex-1">
          <p className="truncate text-white">{(playlist.name ?? "").trim() || "Untitled playlist"}</p>
          <p className="text-sm text-neutral-400">{countText(playlist.track_count, "track", "tracks")}</p>
        </div>
        <span className="text-neutral-500">›</span>
      </AppLink>
    </section>
  );
}

function Count({ label, value }: { label: string; value: number }) {
  return (
    <div className="rounded-2xl border border-white/10 bg-white/[0.04] p-4 text-center">
      <p className="text-2xl font-semibold text-white">{value}</p>
      <p className="text-xs text-neutral-400">{label}</p>
    </div>
  );
}

function Statistics({ stats }: { stats: ProfileStats }) {
  const [period, setPeriod] = useState<Period>("week");
  const player = usePlayer();
  const list = topTracksOf(stats, period);

  const play = async (pressed: TopTrack) => {
    const { data } = await getBackendClient().from("tracks").select(TRACK_COLUMNS).in("id", list.map((t) => t.id));
    const rows = ((data ?? []) as PlayableRow[]).map((r) => ({ ...r, cover_art_url: coverUrl(r.cover_art_path) }));
    const queue = topTrackQueue(list, rows, pressed.id);
    if (queue) player.playTracks(queue.tracks, queue.index, "profile");
  };

  return (
    <div className="mt-10">
      <div role="tablist" aria-label="Period" className="flex gap-2">
        {PERIODS.map((p) => (
          <button
            key={p}
            type="button"
            role="tab"
            aria-selected={p === period}
            onClick={() => setPeriod(p)}
            className={`rounded-full px-3 py-1 text-sm capitalize ${p === period ? "bg-white text-black" : "bg-white/10 text-white"}`}
          >
            {p}
          </button>
        ))}
      </div>
      <h2 className="mt-5 text-lg font-semibold text-white">Top Tracks</h2>
      {list.length === 0 ? (
        <p className="mt-2 text-sm text-neutral-400">No plays in this period</p>
      ) : (
        <Tiles items={list.map((t) => ({ key: t.id, title: (t.title ?? "").trim() || "Untitled", cover: t.cover_url, plays: t.play_count, onPress: () => void play(t) }))} />
      )}
      <h2 className="mt-6 text-lg font-semibold text-white">Top Playlists</h2>
      {stats.top_playlists.length === 0 ? (
        <p className="mt-2 text-sm text-neutral-400">No playlist plays yet</p>
      ) : (
        <Tiles
          items={stats.top_playlists.map((l: TopPlaylist) => ({
            key: l.id,
            title: (l.name ?? "").trim() || "Untitled playlist",
            cover: l.cover_url,
            plays: l.play_count,
            href: `/playlists/${l.id}`,
            playlist: true,
          }))}
        />
      )}
      <h2 className="mt-6 text-lg font-semibold text-white">Hours Listened</h2>
      <p className="mt-2 text-white">
        <span className="text-3xl font-semibold">{hoursText(stats.hours_listened)}</span>{" "}
        <span className="text-sm text-neutral-400">{stats.hours_listened === 1 ? "hour" : "hours"}</span>
      </p>
    </div>
  );
}

type Tile = { key: string; title: string; cover: string | null; plays: number; onPress?: () => void; href?: string; playlist?: boolean };

function Tiles({ items }: { items: Tile[] }) {
  return (
    <ul className="mt-3 flex gap-3 overflow-x-auto pb-2">
      {items.map((t) => {
        const body = (
          <>
            <div className="h-32 w-32 overflow-hidden rounded-xl">
              {t.cover ? (
                // eslint-disable-next-line @next/next/no-img-element
                <img src={t.cover} alt="" className="h-full w-full object-cover" />
              ) : (
                <DefaultCover playlist={t.playlist} />
              )}
            </div>
            <p className="mt-2 truncate text-sm text-white">{t.title}</p>
            <p className="text-xs text-neutral-400">{countText(t.plays, "play", "plays")}</p>
          </>
        );
        return (
          <li key={t.key} className="w-32 shrink-0">
            {t.href ? (
              <AppLink href={t.href} className="block text-left">
                {body}
              </AppLink>
            ) : (
              <button type="button" onClick={t.onPress} className="block w-32 text-left">
                {body}
              </button>
            )}
          </li>
        );
      })}
    </ul>
  );
}
