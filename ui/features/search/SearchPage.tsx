"use client";
// /search: one field that asks the web site, as the user types, for
// matching tracks, playlists and people.

import { useEffect, useRef, useState } from "react";
import { AppLink } from "@/lib/components/AppLink";
import { usePlayer } from "@/features/player/PlayerProvider";
import { Cover } from "@/features/library/Cover";
import { LibraryIcon, Spinner } from "@/features/library/icons";
import { formatDuration } from "@/features/library/widgets/format";
import { avatarUrl, coverUrl, toPlayerTrack } from "@/features/library/widgets/track-rules";
import { fetchResults, hasAny, personInitial, personName, SEARCH_FAILED, SearchController, type SearchState } from "./search";

export function SearchPage() {
  const { playTracks } = usePlayer();
  const [text, setText] = useState("");
  const [state, setState] = useState<SearchState>({ results: null, failed: false, loading: false });
  const controller = useRef<SearchController | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const c = new SearchController({
      fetch: fetchResults,
      timers: { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
      onChange: setState,
    });
    controller.current = c;
    field.current?.focus();
    return () => c.dispose();
  }, []);

  const { results, failed, loading } = state;
  return (
    <main className="mx-auto max-w-3xl space-y-6 px-6 py-8 text-white">
      <div className="relative">
        <input
          ref={field}
          type="search"
          aria-label="Search"
          placeholder="Tracks, playlists, people…"
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            controller.current?.setText(e.target.value);
          }}
          className="w-full rounded-xl border border-white/15 bg-white/5 px-4 py-3 pr-10 text-lg text-white placeholder:text-white/30 focus:border-white/40 focus:outline-none"
        />
        {loading && (
          <span className="absolute right-3 top-1/2 -translate-y-1/2" aria-label="Searching">
            <Spinner />
          </span>
        )}
      </div>

      {text === "" ? (
        <div className="py-16 text-center text-white/50">
          <p className="text-5xl text-white/20">⌕</p>
          <p className="mt-3">Search your tracks, playlists, and people</p>
        </div>
      ) : failed && !loading ? (
        <p role="alert" className="py-10 text-center text-red-300">
          {SEARCH_FAILED}
        </p>
      ) : results && !hasAny(results) && !loading ? (
        <p className="py-10 text-center text-white/50">No results for “{text}”</p>
      ) : results ? (
        <div className="space-y-8">
          {results.tracks.length > 0 && (
            <section aria-label="Tracks">
              <h2 className="mb-2 text-sm font-semibold uppercase tracking-wide text-white/50">Tracks</h2>
              <div className="space-y-1">
                {results.tracks.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    className="group flex w-full items-center gap-3 rounded-lg px-2 py-2 text-left hover:bg-white/5"
                    onClick={() => playTracks([toPlayerTrack(t)], 0)}
                  >
                    <span className="relative h-10 w-10 shrink-0 overflow-hidden rounded">
                      <Cover url={coverUrl(t.cover_art_path)} />
                      <span className="absolute inset-0 flex items-center justify-center bg-black/40 opacity-0 group-hover:opacity-100">
                        <LibraryIcon name="play" className="h-4 w-4" />
                      </span>
                    </span>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-medium">{t.title || "Untitled"}</span>
                      <span className="block truncate text-sm text-white/50">{t.artist || "Unknown artist"}</span>
                    </span>
                    {formatDuration(t.duration) && <span className="text-sm text-white/40">{formatDuration(t.duration)}</span>}
                  </button>
                ))}
              </div>
            </section>
          )}
          {results.playlists.length > 0 && (
            <section aria-label="Playlists">
              <h2 className="mb-2 text-sm font-semibold uppercase tracking-wide text-white/50">Playlists</h2>
              <div className="space-y-1">
                {results.playlists.map((p) => (
                  <AppLink key={p.id} href={`/playlists/${p.id}`} className="flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-white/5">
                    <LibraryIcon name="playlist" className="h-5 w-5 text-white/60" />
                    <span className="truncate">{p.name}</span>
                  </AppLink>
                ))}
              </div>
            </section>
          )}
          {results.profiles.length > 0 && (
            <section aria-label="People">
              <h2 className="mb-2 text-sm font-semibold uppercase tracking-wide text-white/50">People</h2>
              <div className="space-y-1">
                {results.profiles.map((p) => {
                  const avatar = avatarUrl(p.avatar_path);
                  return (
                    <AppLink key={p.id} href={`/${p.username ?? ""}`} className="flex items-center gap-3 rounded-lg px-2 py-2 hover:bg-white/5">
                      {avatar ? (
                        // eslint-disable-next-line @next/next/no-img-element
                        <img src={avatar} alt="" className="h-10 w-10 rounded-full object-cover" />
                      ) : (
                        <span className="flex h-10 w-10 items-center justify-center rounded-full bg-white/10 font-semibold">{personInitial(p)}</span>
                      )}
                      <span className="min-w-0">
                        <span className="block truncate font-medium">{personName(p)}</span>
                        {p.username && <span className="block truncate text-sm text-white/50">@{p.username}</span>}
                      </span>
                    </AppLink>
                  );
                })}
              </div>
            </section>
          )}
        </div>
      ) : null}
    </main>
  );
}
