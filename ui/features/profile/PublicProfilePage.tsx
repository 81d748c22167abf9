"use client";
import { createContext, useContext, useEffect, useRef, useState } from "react";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { useSearchParams } from "@/lib/router";
import { countText } from "@/lib/text";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { PREVIEW_PLAY_EVENT, usePlayer } from "@/features/player/PlayerProvider";
import { durationText, loadPublicProfile, memberSinceUS, PreviewGroup, type PublicProfile, type PublicTrack } from "./public-profile";

const Previews = createContext<PreviewGroup | null>(null);

// One preview element per card, made on first use and kept with the page's
// group, so that the group can stop it.
// The card's preview element, one per card for the page's life: the card's
// state follows the element's own events, so that it shows what plays
// whoever started or stopped it, also when the card is drawn anew.
function usePreviewElement(key: string, onStopped: () => void, onPlaying: (el: HTMLAudioElement) => void): () => HTMLAudioElement {
  const group = useContext(Previews)!;
  const handlers = useRef({ onStopped, onPlaying });
  handlers.current = { onStopped, onPlaying };
  const [el, setEl] = useState<HTMLAudioElement | null>(null);
  useEffect(() => {
    if (!el) return;
    const stopped = () => handlers.current.onStopped();
    const playing = () => handlers.current.onPlaying(el);
    el.addEventListener("ended", stopped);
    el.addEventListener("pause", stopped);
    el.addEventListener("play", playing);
    if (!el.paused) playing();
    return () => {
      el.removeEventListener("ended", stopped);
      el.removeEventListener("pause", stopped);
      el.removeEventListener("play", playing);
    };
  }, [el]);
  // A card drawn anew while its preview plays finds it again.
  useEffect(() => {
    setEl(group.element(key, () => new Audio()));
  }, [group, key]);
  return () => el ?? group.element(key, () => new Audio());
}

// /user?id=<username>: another user's public profile.
export function PublicProfilePage() {
  const username = useSearchParams()?.get("id") ?? "";
  const loaded = useCachedQuery("user", () => loadPublicProfile(username), [username]);
  const [group] = useState(() => new PreviewGroup(() => window.dispatchEvent(new Event(PREVIEW_PLAY_EVENT))));
  const { isPlaying } = usePlayer();

  // The main player starting stops the previews; leaving the page ends them.
  useEffect(() => {
    if (isPlaying) group.stopAll();
  }, [isPlaying, group]);
  useEffect(() => () => group.release(), [group]);

  return (
    <Previews.Provider value={group}>
      <main className="relative mx-auto w-full max-w-3xl px-6 py-8">
        <AppLink href="/search" className="text-sm text-neutral-400 hover:text-white">
          ← Search
        </AppLink>
        {loaded === null ? (
          <div className="mt-8 flex flex-col items-center gap-3" aria-busy="true">
            <div className="h-[88px] w-[88px] animate-pulse rounded-full bg-white/10" />
            <div className="h-5 w-40 animate-pulse rounded bg-white/10" />
            <div className="h-4 w-24 animate-pulse rounded bg-white/10" />
          </div>
        ) : loaded.kind === "error" ? (
          <Message title="Couldn't load this profile" line="Check your connection and try again." />
        ) : loaded.kind === "notFound" ? (
          <Message title="User not found" line={`There's no one called @${username}.`} />
        ) : !loaded.profile.is_public ? (
          <div className="mt-16 flex flex-col items-center text-center">
            <div className="flex h-16 w-16 items-center justify-center rounded-full bg-white/10 text-2xl" aria-hidden="true">
              🔒
            </div>
            <p className="mt-4 text-lg text-white">@{loaded.profile.username}</p>
            <p className="mt-1 text-sm text-neutral-400">This profile is private.</p>
          </div>
        ) : (
          <Profile key={username} p={loaded.profile} />
        )}
      </main>
    </Previews.Provider>
  );
}

function Message({ title, line }: { title: string; line: string }) {
  return (
    <div className="mt-16 text-center">
      <p className="text-lg text-white">{title}</p>
      <p className="mt-1 text-sm text-neutral-400">{line}</p>
    </div>
  );
}

function Profile({ p }: { p: PublicProfile }) {
  const name = p.display_name || p.username;
  const backdrop = p.featured_track?.cover_url || p.avatar_url;
  const member = memberSinceUS(p.created_at);
  return (
    <>
      {backdrop ? (
        <div aria-hidden="true" className="pointer-events-none fixed inset-0 -z-10 overflow-hidden">
          {/* eslint-disable-next-line @next/next/no-img-element */}
          <img src={backdrop} alt="" className="h-full w-full scale-125 object-cover opacity-40" style={{ filter: "blur(60px)" }} />
          <div className="absolute inset-0 bg-gradient-to-b from-transparent to-black" />
        </div>
      ) : null}
      <header className="mt-6 flex flex-col items-center text-center">
        <div className="flex h-[88px] w-[88px] items-center justify-center overflow-hidden rounded-full bg-neutral-800 text-3xl font-semibold text-white">
          {p.avatar_url ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img src={p.avatar_url} alt="" className="h-full w-full object-cover" />
          ) : (
            name.charAt(0).toUpperCase()
          )}
        </div>
        <h1 className="mt-4 text-2xl font-semibold text-white">{name}</h1>
        <p className="text-sm text-neutral-400">@{p.username}</p>
        {p.bio ? <p className="mt-2 max-w-md whitespace-pre-line text-sm text-neutral-300">{p.bio}</p> : null}
        {member ? <p className="mt-2 text-xs text-neutral-500">{member}</p> : null}
      </header>

      {p.featured_track ? <FeaturedCard username={p.username} track={p.featured_track} /> : null}

      {p.public_playlists.length > 0 ? (
        <section className="mt-8">
          <h2 className="text-lg font-semibold text-white">Playlists</h2>
          <div className="mt-3 flex flex-col gap-2">
            {p.public_playlists.map((l) => (
              <PlaylistCard key={l.id} playlist={l} />
            ))}
          </div>
        </section>
      ) : null}

      {p.top_tracks && p.top_tracks.length > 0 ? <Tiles title="Top Tracks" items={p.top_tracks.map((t) => ({ id: t.id, name: t.title, cover: t.cover_url, plays: t.play_count }))} /> : null}
      {p.top_playlists && p.top_playlists.length > 0 ? (
        <Tiles title="Top Playlists" items={p.top_playlists.map((t) => ({ id: t.id, name: t.name, cover: t.cover_url, plays: t.play_count }))} />
      ) : null}
      {p.hours_listened !== null ? (
        <section className="mt-8">
          <h2 className="text-lg font-semibold text-white">Hours Listened</h2>
          <p className="mt-2 text-white">
            <span className="text-3xl font-semibold">{p.hours_listened}</span>{" "}
            <span className="text-sm text-neutral-400">{p.hours_listened === 1 ? "hour" : "hours"}</span>
          </p>
        </section>
      ) : null}
    </>
  );
}

type SaveState = "idle" | "saving" | "saved";

async function post(path: string, body?: unknown): Promise<Response> {
  return fetch(path, body === undefined ? { method: "POST" } : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

function FeaturedCard({ username, track }: { username: string; track: NonNullable<PublicProfile["featured_track"]> }) {
  const group = useContext(Previews)!;
  const [playing, setPlaying] = useState(false);
  const [loading, setLoading] = useState(false);
  const [save, setSave] = useState<SaveState>("idle");
  const [saves, setSaves] = useState(track.save_count);
  const [message, setMessage] = useState<string | null>(null);
  const element = usePreviewElement(
    "featured",
    () => setPlaying(false),
    () => setPlaying(true),
  );
  const base = `/api/public-profile/${encodeURIComponent(username)}/featured`;

  const toggle = async () => {
    const el = element();
    if (playing) {
      el.pause();
      return;
    }
    setMessage(null);
    setLoading(true);
    try {
      const r = await fetch(`${base}/stream`);
      const body = r.ok ? ((await r.json()) as { url?: unknown }) : null;
      if (typeof body?.url !== "string") throw new Error("no address");
      await group.play(el, body.url);
    } catch {
      setMessage("Couldn't play this track.");
    } finally {
      setLoading(false);
    }
  };

  const saveIt = async () => {
    if (save !== "idle") return;
    setMessage(null);
    setSave("saving");
    try {
      const r = await post(`${base}/save`);
      if (r.status === 401) {
        setMessage("Sign in to save this track.");
        setSave("idle");
        return;
      }
      if (!r.ok) throw new Error("refused");
      const body = (await r.json().catch(() => ({}))) as { already_saved?: unknown };
      setSave("saved");
      if (body.already_saved !== true) setSaves((n) => n + 1);
    } catch {
      setMessage("Couldn't save.");
      setSave("idle");
    }
  };

  return (
    <section aria-label="Featured" className="mt-8 rounded-2xl border border-white/10 bg-white/[0.05] p-4">
      <div className="flex items-center gap-3">
        <div className="h-16 w-16 shrink-0 overflow-hidden rounded-lg">
          {track.cover_url ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img src={track.cover_url} alt="" className="h-full w-full object-cover" />
          ) : (
            <DefaultCover />
          )}
        </div>
        <div className="min-w-0 flex-1">
          <p className="text-xs font-semibold text-neutral-400">Featured</p>
          <p className="truncate text-white">{track.title || "Untitled"}</p>
          {track.artist ? <p className="truncate text-sm text-neutral-400">{track.artist}</p> : null}
        </div>
        <button
          type="button"
          aria-label={playing ? "Pause" : "Play"}
          onClick={() => void toggle()}
          className="flex h-11 w-11 items-center justify-center rounded-full bg-white text-black"
        >
          {loading ? <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-black/30 border-t-black" /> : playing ? "❚❚" : "▶"}
        </button>
      </div>
      <div className="mt-3 flex items-center gap-3">
        <button type="button" disabled={save !== "idle"} onClick={() => void saveIt()} className="rounded-full bg-white/10 px-3 py-1.5 text-sm text-white disabled:opacity-60">
          {save === "saving" ? "Saving…" : save === "saved" ? "✓ Saved" : "+ Save to library"}
        </button>
        {saves > 0 ? <span className="text-xs text-neutral-400">{countText(saves, "save", "saves")}</span> : null}
      </div>
      {message ? <p className="mt-2 text-sm text-red-400">{message}</p> : null}
    </section>
  );
}

function PlaylistCard({ playlist }: { playlist: PublicProfile["public_playlists"][number] }) {
  const group = useContext(Previews)!;
  const [open, setOpen] = useState(false);
  const [tracks, setTracks] = useState<PublicTrack[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [playingId, setPlayingId] = useState<string | null>(null);
  const [save, setSave] = useState<SaveState>("idle");
  const [message, setMessage] = useState<string | null>(null);
  // The element names the track it was last pointed at.
  const element = usePreviewElement(
    `playlist:${playlist.id}`,
    () => setPlayingId(null),
    (el) => setPlayingId(el.dataset.trackId ?? null),
  );
  const base = `/api/public-profile/playlist/${encodeURIComponent(playlist.id)}`;

  const unfold = async () => {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    if (tracks !== null || loading) return;
    setLoading(true);
    try {
      const r = await fetch(base);
      const body = r.ok ? ((await r.json()) as { tracks?: PublicTrack[] }) : null;
      if (!Array.isArray(body?.tracks)) throw new Error("no tracks");
      setTracks(body.tracks);
    } catch {
      setMessage("Couldn't load this playlist.");
    } finally {
      setLoading(false);
    }
  };

  const preview = async (t: PublicTrack) => {
    setMessage(null);
    const el = element();
    if (playingId === t.id) {
      el.pause();
      setPlayingId(null);
      return;
    }
    try {
      const r = await post(`${base}/stream`, { track_id: t.id });
      const body = r.ok ? ((await r.json()) as { url?: unknown }) : null;
      if (typeof body?.url !== "string") throw new Error("no address");
      el.dataset.trackId = t.id;
      await group.play(el, body.url);
    } catch {
      setMessage("Couldn't play this track.");
    }
  };

  const saveIt = async () => {
    if (save !== "idle") return;
    setSave("saving");
    try {
      const r = await post(`${base}/save`);
      if (r.status === 401) {
        setMessage("Sign in to save.");
        setSave("idle");
        return;
      }
      if (!r.ok) throw new Error("refused");
      setSave("saved");
    } catch {
      setMessage("Couldn't save.");
      setSave("idle");
    }
  };

  return (
    <div className="rounded-2xl border border-white/10 bg-white/[0.04]" data-testid="public-playlist">
      <div className="flex items-center gap-3 p-3">
        <button type="button" onClick={() => void unfold()} className="flex min-w-0 flex-1 items-center gap-3 text-left">
          <div className="flex h-12 w-12 shrink-0 items-center justify-center overflow-hidden rounded-lg bg-white/10 text-neutral-400">
            {playlist.cover_url ? (
              // eslint-disable-next-line @next/next/no-img-element
              <img src={playlist.cover_url} alt="" className="h-full w-full object-cover" />
            ) : (
              "♫"
            )}
          </div>
          <div className="min-w-0">
            <p className="truncate text-white">{playlist.name || "Untitled playlist"}</p>
            <p className="text-xs text-neutral-400">{countText(playlist.track_count, "track", "tracks")}</p>
          </div>
        </button>
        <button type="button" disabled={save !== "idle"} onClick={() => void saveIt()} className="rounded-full bg-white/10 px-3 py-1 text-sm text-white disabled:opacity-60">
          {save === "saving" ? "Saving…" : save === "saved" ? "Saved" : "Save"}
        </button>
        <button type="button" aria-label="Toggle" onClick={() => void unfold()} className={`px-2 text-neutral-400 transition-transform ${open ? "rotate-180" : ""}`}>
          ⌄
        </button>
      </div>
      {open ? (
        <div className="border-t border-white/5 px-3 pb-3">
          {loading ? (
            <p className="py-2 text-sm text-neutral-400">Loading…</p>
          ) : (
            (tracks ?? []).map((t) => {
              const on = playingId === t.id;
              return (
                <button
                  key={t.id}
                  type="button"
                  data-playing={on}
                  onClick={() => void preview(t)}
                  className="group flex w-full items-center gap-3 rounded-lg px-1 py-1.5 text-left hover:bg-white/5"
                >
                  <span className="relative h-8 w-8 shrink-0 overflow-hidden rounded">
                    {t.cover_url ? (
                      // eslint-disable-next-line @next/next/no-img-element
                      <img src={t.cover_url} alt="" className="h-full w-full object-cover" />
                    ) : (
                      <DefaultCover />
                    )}
                    <span className={`absolute inset-0 flex items-center justify-center bg-black/50 text-xs text-white ${on ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}>
                      {on ? "❚❚" : "▶"}
                    </span>
                  </span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm text-white">{t.title || "Untitled"}</span>
                    <span className="block truncate text-xs text-neutral-400">{t.artist}</span>
                  </span>
                  <span className="text-xs text-neutral-500">{durationText(t.duration)}</span>
                </button>
              );
            })
          )}
        </div>
      ) : null}
      {message ? <p className="px-3 pb-3 text-sm text-red-400">{message}</p> : null}
    </div>
  );
}

function Tiles({ title, items }: { title: string; items: { id: string; name: string | null; cover: string | null; plays: number }[] }) {
  return (
    <section className="mt-8">
      <h2 className="text-lg font-semibold text-white">{title}</h2>
      <ul className="mt-3 flex gap-3 overflow-x-auto pb-2">
        {items.map((t) => (
          <li key={t.id} className="w-32 shrink-0">
            <div className="h-32 w-32 overflow-hidden rounded-xl">
              {t.cover ? (
                // eslint-disable-next-line @next/next/no-img-element
                <img src={t.cover} alt="" className="h-full w-full object-cover" />
              ) : (
                <DefaultCover />
              )}
            </div>
            <p className="mt-2 truncate text-sm text-white">{t.name || "Untitled"}</p>
            <p className="text-xs text-neutral-400">{countText(t.plays, "play", "plays")}</p>
          </li>
        ))}
      </ul>
    </section>
  );
}
