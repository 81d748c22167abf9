"use client";
// /tracks, "My tracks": every track of the user as a list or a grid, with a
// filter, six sorts, selection, a menu per track, and above them the tracks
// played last here and those shared with the user.

import { memo, useCallback, useEffect, useMemo, useState, type MouseEvent } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { useAppRouter } from "@/lib/router";
import { countText } from "@/lib/text";
import { isAvailableOffline, useDownloadsVersion } from "@/features/playback/playback";
import { readRecentlyPlayed, usePlayer } from "@/features/player/PlayerProvider";
import type { PlayerTrack } from "@/features/player/types";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { siteApi } from "@/features/sharing/api";
import { openEncryptedShare } from "@/features/sharing/EncryptedShareHost";
import { WebPlaybackMenuItem } from "@/features/sharing/EncryptedShareMenuItem";
import { ShareLinkDialog } from "@/features/sharing/ShareLinkDialog";
import { AddToPlaylistDialog } from "@/features/playlists/AddToPlaylistDialog";
import { Modal } from "@/features/playlists/Modal";
import { AddTracksToPlaylistDialog } from "./AddTracksToPlaylistDialog";
import { Cover } from "./Cover";
import { LibraryIcon, Spinner } from "./icons";
import {
  deleteFailureText,
  filterRows,
  isCurrentRow,
  LIBRARY_COLUMNS,
  restoreRow,
  rowClick,
  selectedShown,
  SORTS,
  sortRows,
  toggled,
  withoutRow,
  type LibraryRow,
  type SortKey,
} from "./library";
import { SharedWithYouSection } from "./SharedWithYouSection";
import { tracksQuery } from "./tracks-query";
import { useUserId } from "./use-user-id";
import { AllRows, WindowedRows, WINDOW_FROM } from "./windowed";
import { ContextMenu, ContextMenuItem, useMenuCloser } from "./widgets/ContextMenu";
import { downloadTrackFile } from "./widgets/download-file";
import { formatAge, formatDuration, formatFileSize, formatLabel } from "./widgets/format";
import { OfflineMenuItem } from "./widgets/OfflineMenuItem";
import { SkeletonFrame } from "./widgets/SkeletonFrame";
import { TrackInfoPanel } from "./widgets/TrackInfoPanel";
import { coverUrl, isEncryptedTrack, toPlayerTrack, webPlayablePath } from "./widgets/track-rules";

export const VIEW_KEY = "sonvex-view";

// Whether the user's track is still there, as the backend holds it.
async function trackHeld(id: string): Promise<"held" | "gone" | "unknown"> {
  const { data, error } = await getBackendClient().from("tracks").select("id").eq("id", id).maybeSingle();
  return error ? "unknown" : data ? "held" : "gone";
}
// Every list row is this tall, so that a long list can be drawn lazily.
const ROW_HEIGHT = 52;
type ViewMode = "list" | "grid";

function readView(): ViewMode {
  try {
    return window.localStorage.getItem(VIEW_KEY) === "grid" ? "grid" : "list";
  } catch {
    return "list";
  }
}

export function LibraryPage() {
  const loaded = useCachedQuery(tracksQuery.name, tracksQuery.loader);
  if (!loaded) return <LibrarySkeleton />;
  // A failed load says so; it is not an empty library.
  if (loaded.failed) return <LoadErrorView what="your tracks" />;
  return <Library loaded={loaded.rows} />;
}

function Library({ loaded }: { loaded: LibraryRow[] }) {
  const router = useAppRouter();
  const player = usePlayer();
  useDownloadsVersion();
  const [rows, setRows] = useState<LibraryRow[]>(loaded);
  useEffect(() => setRows(loaded), [loaded]);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<SortKey>("date_desc");
  const [view, setView] = useState<ViewMode>("list");
  useEffect(() => setView(readView()), []);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ track: LibraryRow; x: number; y: number } | null>(null);
  const [deleting, setDeleting] = useState<LibraryRow | null>(null);
  const [shareTarget, setShareTarget] = useState<LibraryRow | null>(null);
  const [playlistTarget, setPlaylistTarget] = useState<LibraryRow | null>(null);
  const [infoTarget, setInfoTarget] = useState<LibraryRow | null>(null);
  const [multiAdd, setMultiAdd] = useState<LibraryRow[] | null>(null);

  const sorted = useMemo(() => sortRows(rows, sort), [rows, sort]);
  const shown = useMemo(() => filterRows(sorted, filter), [sorted, filter]);
  const queue = useMemo(() => sorted.map(toPlayerTrack), [sorted]);

  const switchView = (v: ViewMode) => {
    setView(v);
    try {
      window.localStorage.setItem(VIEW_KEY, v);
    } catch {
      // The choice lasts for this visit only.
    }
  };

  const playRow = useCallback(
    (row: LibraryRow) => {
      const at = sorted.findIndex((r) => r.id === row.id);
      if (at >= 0) player.playTracks(queue, at, "tracks");
    },
    [sorted, queue, player],
  );

  const playAll = () => {
    if (player.isShuffle) player.toggleShuffle();
    player.playTracks(queue, 0, "tracks");
  };
  const shuffle = () => {
    if (!player.isShuffle) player.toggleShuffle();
    player.playTracks(queue, Math.floor(Math.random() * queue.length), "tracks");
  };

  const closeMenu = useCallback(() => setMenu(null), []);
  useMenuCloser(menu !== null, closeMenu);
  const openMenu = useCallback((track: LibraryRow, e: MouseEvent) => {
    e.preventDefault();
    setMenu({ track, x: e.clientX, y: e.clientY });
  }, []);

  const onRowClick = useCallback(
    (row: LibraryRow, e: MouseEvent) => {
      const { selection: next, play } = rowClick(selection, row.id, e.ctrlKey || e.metaKey);
      if (play && selection.size === 0) {
        playRow(row);
        return;
      }
      setSelection(next);
      if (play) playRow(row);
    },
    [selection, playRow],
  );

  const confirmDelete = async (row: LibraryRow) => {
    setDeleting(null);
    const before = rows;
    setRows((list) => withoutRow(list, row.id));
    const r = await siteApi("DELETE", `/api/tracks/${row.id}`);
    // A delete whose answer was lost may have been done: the row tells.
    const held = !r.unreachable && r.ok ? "gone" : await trackHeld(row.id);
    if (held === "gone") {
      router.refresh();
      return;
    }
    setRows((list) => restoreRow(list, row, before));
    if (held === "unknown") {
      window.alert(`Couldn't tell whether “${row.title || "Untitled"}” was deleted. Check your connection, then look again.`);
      router.refresh();
      return;
    }
    window.alert(r.unreachable ? "Delete failed: Couldn't reach Sonvex. Check your connection." : deleteFailureText(r.status, r.data));
  };

  // An encrypted track opens the encrypted share dialog, which hands over to
  // the web link dialog when asked for a web link; a plain one opens that.
  const share = useCallback((row: LibraryRow) => {
    if (isEncryptedTrack(row)) openEncryptedShare(row, () => setShareTarget(row));
    else setShareTarget(row);
  }, []);
  const current = player.currentIndex !== null ? player.queue[player.currentIndex] : undefined;
  const view0 = { queueSource: player.queueSource, currentIndex: player.currentIndex, queue: player.queue };

  const playNext = useCallback((r: LibraryRow) => player.playNext(toPlayerTrack(r)), [player]);
  const renderRow = (row: LibraryRow) => (
    <TrackRow
      key={row.id}
      row={row}
      current={isCurrentRow(row.id, view0)}
      playing={player.isPlaying}
      selected={selection.has(row.id)}
      offline={isAvailableOffline(row.id)}
      canPlayNext={current !== undefined}
      onClick={onRowClick}
      onMenu={openMenu}
      onPlayNext={playNext}
      onShare={share}
    />
  );

  const selectionBar =
    selection.size > 0 ? (
      <div className="flex items-center gap-3 rounded-xl border border-white/10 bg-white/5 px-4 py-2 text-sm" aria-label="Selection">
        <span>{selection.size} selected</span>
        <button type="button" className="rounded-full bg-white px-3 py-1 font-medium text-black" onClick={() => setMultiAdd(selectedShown(shown, selection))}>
          Add to playlist
        </button>
        <button type="button" className="text-white/60 hover:text-white" onClick={() => setSelection(new Set())}>
          Deselect all
        </button>
      </div>
    ) : null;

  return (
    <main className="mx-auto max-w-[1152px] space-y-8 px-6 py-8 text-white">
      <div className="flex items-baseline gap-3">
        <h1 className="text-3xl font-bold">My tracks</h1>
        <span className="text-white/50">{countText(loaded.length, "track", "tracks")}</span>
      </div>

      <RecentlyPlayedStrip />
      <SharedWithYouSection />

      {rows.length === 0 ? (
        <div className="rounded-2xl border border-white/10 bg-white/5 p-12 text-center">
          <p className="text-6xl text-white/20">♪</p>
          <p className="mt-3 text-lg font-semibold">No tracks yet</p>
          <p className="mt-1 text-sm text-white/60">Upload your first track to get started.</p>
          <AppLink href="/tracks/upload" className="mt-4 inline-block rounded-full bg-white px-4 py-2 text-sm font-medium text-black">
            Upload a track
          </AppLink>
        </div>
      ) : (
        <section aria-label="Tracks" className="space-y-4">
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className="flex items-center gap-2 rounded-full bg-white px-4 py-2 text-sm font-medium text-black" onClick={playAll}>
              <LibraryIcon name="play" /> Play all
            </button>
            <button type="button" className="flex items-center gap-2 rounded-full border border-white/15 px-4 py-2 text-sm hover:bg-white/10" onClick={shuffle}>
              <LibraryIcon name="shuffle" /> Shuffle
            </button>
            <div className="relative min-w-[200px] flex-1">
              <input
                type="search"
                aria-label="Search tracks"
                placeholder="Search by title or artist…"
                value={filter}
                onChange={(e) => setFilter(e.target.value)}
                className="w-full rounded-full border border-white/15 bg-white/5 px-4 py-2 pr-9 text-sm text-white placeholder:text-white/30 focus:border-white/40 focus:outline-none"
              />
              {filter !== "" && (
                <button type="button" aria-label="Clear search" className="absolute right-3 top-1/2 -translate-y-1/2 text-white/50 hover:text-white" onClick={() => setFilter("")}>
                  <LibraryIcon name="close" />
                </button>
              )}
            </div>
            <select
              aria-label="Sort"
              value={sort}
              onChange={(e) => setSort(e.target.value as SortKey)}
              className="rounded-full border border-white/15 bg-neutral-900 px-3 py-2 text-sm text-white"
            >
              {SORTS.map((s) => (
                <option key={s.key} value={s.key}>
                  {s.label}
                </option>
              ))}
            </select>
            <button type="button" aria-label="List view" aria-pressed={view === "list"} className={`rounded-lg p-2 ${view === "list" ? "bg-white/15" : "hover:bg-white/10"}`} onClick={() => switchView("list")}>
              <LibraryIcon name="list" />
            </button>
            <button type="button" aria-label="Grid view" aria-pressed={view === "grid"} className={`rounded-lg p-2 ${view === "grid" ? "bg-white/15" : "hover:bg-white/10"}`} onClick={() => switchView("grid")}>
              <LibraryIcon name="grid" />
            </button>
          </div>

          {shown.length === 0 && <p className="text-white/50">No tracks match “{filter}”</p>}

          {view === "list" && selectionBar}
          {shown.length > 0 &&
            (view === "list" ? (
              shown.length >= WINDOW_FROM ? (
                <WindowedRows count={shown.length} rowHeight={ROW_HEIGHT} label="Track list" render={(i) => renderRow(shown[i])} />
              ) : (
                <AllRows label="Track list">{shown.map(renderRow)}</AllRows>
              )
            ) : (
              <div role="list" aria-label="Track grid" className="grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5">
                {shown.map((row) => (
                  <TrackCard
                    key={row.id}
                    row={row}
                    current={isCurrentRow(row.id, view0)}
                    playing={player.isPlaying}
                    onPlay={playRow}
                    onMenu={openMenu}
                    onShare={share}
                    onDelete={setDeleting}
                  />
                ))}
              </div>
            ))}
          {view === "grid" && selectionBar}
        </section>
      )}

      {menu && (
        <ContextMenu x={menu.x} y={menu.y}>
          <p className="truncate px-3 py-1.5 text-xs text-white/40">{menu.track.title || "Untitled"}</p>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              playRow(menu.track);
            }}
          >
            Play
          </ContextMenuItem>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              setSelection((s) => toggled(s, menu.track.id));
            }}
          >
            {selection.has(menu.track.id) ? "Deselect" : "Select"}
          </ContextMenuItem>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              router.push(`/tracks/${menu.track.id}`);
            }}
          >
            Edit metadata
          </ContextMenuItem>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              setPlaylistTarget(menu.track);
            }}
          >
            Add to playlist
          </ContextMenuItem>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              share(menu.track);
            }}
          >
            Share
          </ContextMenuItem>
          <WebPlaybackMenuItem track={menu.track} close={closeMenu} />
          {webPlayablePath(menu.track) ? (
            <ContextMenuItem
              onSelect={() => {
                closeMenu();
                void downloadTrackFile(menu.track);
              }}
            >
              Download
            </ContextMenuItem>
          ) : (
            <div role="menuitem" aria-disabled="true" className="flex items-center gap-2 px-3 py-2 text-white/40">
              <LibraryIcon name="lock" /> Open in iOS to download
            </div>
          )}
          <OfflineMenuItem trackId={menu.track.id} onClose={closeMenu} />
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              setInfoTarget(menu.track);
            }}
          >
            Info
          </ContextMenuItem>
          <div className="my-1 border-t border-white/10" />
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              setDeleting(menu.track);
            }}
          >
            <span className="text-red-400">Delete</span>
          </ContextMenuItem>
        </ContextMenu>
      )}

      {deleting && (
        <Modal label="Delete track" onClose={() => setDeleting(null)}>
          <h2 className="text-base font-semibold">Delete “{deleting.title || "Untitled"}”?</h2>
          <p className="mt-2 text-white/60">This cannot be undone.</p>
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" className="rounded-full border border-white/15 px-4 py-2 hover:bg-white/10" onClick={() => setDeleting(null)}>
              Cancel
            </button>
            <button type="button" className="rounded-full bg-red-600 px-4 py-2 font-medium text-white hover:bg-red-500" onClick={() => void confirmDelete(deleting)}>
              Delete
            </button>
          </div>
        </Modal>
      )}
      {shareTarget && <ShareLinkDialog trackId={shareTarget.id} trackTitle={shareTarget.title || "Untitled"} onClose={() => setShareTarget(null)} />}
      {playlistTarget && <AddToPlaylistDialog trackId={playlistTarget.id} trackTitle={playlistTarget.title} onClose={() => setPlaylistTarget(null)} />}
      {infoTarget && <TrackInfoPanel track={infoTarget} onClose={() => setInfoTarget(null)} />}
      {multiAdd && (
        <AddTracksToPlaylistDialog
          tracks={multiAdd}
          onClose={() => setMultiAdd(null)}
          onDone={() => {
            setMultiAdd(null);
            setSelection(new Set());
          }}
        />
      )}
    </main>
  );
}

const BARS_KEYFRAMES = "@keyframes sonvex-bars{0%,100%{transform:scaleY(.4)}50%{transform:scaleY(1)}}";

function PlayOverlay({ current, playing, size = "h-4 w-4" }: { current: boolean; playing: boolean; size?: string }) {
  if (current && playing) {
    return (
      <span className="absolute inset-0 flex items-end justify-center gap-0.5 bg-black/40 pb-2" aria-label="Playing">
        <style>{BARS_KEYFRAMES}</style>
        <span className="w-1 origin-bottom animate-[sonvex-bars_0.8s_ease-in-out_infinite] rounded bg-white" style={{ height: "45%" }} />
        <span className="w-1 origin-bottom animate-[sonvex-bars_0.8s_ease-in-out_-0.4s_infinite] rounded bg-white" style={{ height: "70%" }} />
      </span>
    );
  }
  return (
    <span className={`absolute inset-0 flex items-center justify-center bg-black/40 ${current ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}>
      <LibraryIcon name="play" className={size} />
    </span>
  );
}

function EncryptionBadge({ row }: { row: LibraryRow }) {
  if (!isEncryptedTrack(row)) return null;
  return row.web_storage_path ? (
    <span title="Encrypted · web playback on" className="shrink-0 text-white/50">
      <LibraryIcon name="globe" className="h-3.5 w-3.5" label="Encrypted · web playback on" />
    </span>
  ) : (
    <span title="End-to-end encrypted — open Sonvex on iOS to enable web playback" className="shrink-0 text-white/50">
      <LibraryIcon name="lock" className="h-3.5 w-3.5" label="End-to-end encrypted — open Sonvex on iOS to enable web playback" />
    </span>
  );
}

function DownloadButton({ row }: { row: LibraryRow }) {
  const [busy, setBusy] = useState(false);
  if (!webPlayablePath(row)) {
    return (
      <span aria-label="Open in iOS to download" title="Open in iOS to download" className="p-1.5 text-white/30">
        <LibraryIcon name="lock" />
      </span>
    );
  }
  return (
    <button
      type="button"
      aria-label="Download"
      className="rounded p-1.5 text-white/60 hover:bg-white/10 hover:text-white"
      disabled={busy}
      onClick={(e) => {
        e.stopPropagation();
        setBusy(true);
        void downloadTrackFile(row).finally(() => setBusy(false));
      }}
    >
      {busy ? <Spinner /> : <LibraryIcon name="download" />}
    </button>
  );
}

type RowProps = {
  row: LibraryRow;
  current: boolean;
  playing: boolean;
  selected: boolean;
  offline: boolean;
  canPlayNext: boolean;
  onClick: (row: LibraryRow, e: MouseEvent) => void;
  onMenu: (row: LibraryRow, e: MouseEvent) => void;
  onPlayNext: (row: LibraryRow) => void;
  onShare: (row: LibraryRow) => void;
};

const stop = (e: MouseEvent) => e.stopPropagation();

const TrackRow = memo(function TrackRow({ row, current, playing, selected, offline, canPlayNext, onClick, onMenu, onPlayNext, onShare }: RowProps) {
  const second = [row.artist, row.album].filter((s) => s).join(" · ") || "Unknown artist";
  const duration = formatDuration(row.duration);
  return (
    <div
      role="listitem"
      aria-label={row.title || "Untitled"}
      aria-selected={selected}
      data-current={current || undefined}
      style={{ height: ROW_HEIGHT }}
      className={`group flex cursor-default items-center gap-3 rounded-lg px-2 ${
        selected ? "bg-white/20" : current ? "bg-white/10" : "hover:bg-white/5"
      }`}
      onClick={(e) => onClick(row, e)}
      onContextMenu={(e) => onMenu(row, e)}
    >
      <span className={`relative h-8 w-8 shrink-0 overflow-hidden rounded ${current ? "ring-1 ring-white/70" : ""}`}>
        <Cover url={coverUrl(row.cover_art_path)} size={32} />
        <PlayOverlay current={current} playing={playing} />
      </span>
      <div className="min-w-0 flex-1">
        <p className="flex items-center gap-1.5">
          <span className="truncate">{row.title || "Untitled"}</span>
          <EncryptionBadge row={row} />
          {offline && <span title="Available offline" aria-label="Available offline" className="h-1.5 w-1.5 shrink-0 rounded-full bg-green-400" />}
        </p>
        <p className="truncate text-sm text-white/50">{second}</p>
      </div>
      <div className="hidden items-center gap-3 text-xs text-white/40 sm:flex">
        {duration && <span className="w-10 text-right">{duration}</span>}
        {row.format && <span className="rounded border border-white/15 px-1 uppercase">{formatLabel(row.format)}</span>}
        {row.bitrate ? <span>{row.bitrate} kbps</span> : null}
        {formatFileSize(row.file_size) && <span>{formatFileSize(row.file_size)}</span>}
        {row.created_at && <span>{formatAge(row.created_at)}</span>}
      </div>
      <span className="w-10 text-right text-xs text-white/40 sm:hidden">{duration}</span>
      <div className="flex items-center" onClick={stop}>
        {canPlayNext && webPlayablePath(row) && (
          <button type="button" aria-label="Play next" className="rounded p-1.5 text-white/60 hover:bg-white/10 hover:text-white" onClick={() => onPlayNext(row)}>
            <LibraryIcon name="next" />
          </button>
        )}
        <AppLink href={`/tracks/${row.id}`} prefetch={false} aria-label="Edit" className="rounded p-1.5 text-white/60 hover:bg-white/10 hover:text-white">
          <LibraryIcon name="edit" />
        </AppLink>
        <button type="button" aria-label="Share" className="rounded p-1.5 text-white/60 hover:bg-white/10 hover:text-white" onClick={() => onShare(row)}>
          <LibraryIcon name="share" />
        </button>
        <DownloadButton row={row} />
      </div>
    </div>
  );
});

type CardProps = {
  row: LibraryRow;
  current: boolean;
  playing: boolean;
  onPlay: (row: LibraryRow) => void;
  onMenu: (row: LibraryRow, e: MouseEvent) => void;
  onShare: (row: LibraryRow) => void;
  onDelete: (row: LibraryRow) => void;
};

const TrackCard = memo(function TrackCard({ row, current, playing, onPlay, onMenu, onShare, onDelete }: CardProps) {
  return (
    <div
      role="listitem"
      aria-label={row.title || "Untitled"}
      data-current={current || undefined}
      className={`group cursor-default rounded-xl border p-2 ${current ? "border-white/40" : "border-transparent hover:border-white/10"}`}
      onClick={() => onPlay(row)}
      onContextMenu={(e) => onMenu(row, e)}
    >
      <div className="relative aspect-square overflow-hidden rounded-lg">
        <Cover url={coverUrl(row.cover_art_path)} />
        <PlayOverlay current={current} playing={playing} size="h-8 w-8" />
        <div className="absolute right-2 top-2 flex gap-1 opacity-0 group-hover:opacity-100" onClick={stop}>
          <button type="button" aria-label="Share" className="rounded-full bg-black/70 p-1.5 hover:bg-black" onClick={() => onShare(row)}>
            <LibraryIcon name="share" />
          </button>
          <button type="button" aria-label="Delete" className="rounded-full bg-black/70 p-1.5 text-red-300 hover:bg-black" onClick={() => onDelete(row)}>
            <LibraryIcon name="trash" />
          </button>
        </div>
      </div>
      <p className="mt-2 flex items-center gap-1.5 text-sm font-medium">
        <span className="truncate">{row.title || "Untitled"}</span>
        <EncryptionBadge row={row} />
      </p>
      <p className="truncate text-xs text-white/50">{row.artist || "Unknown artist"}</p>
    </div>
  );
});

// The tracks played last on this computer, five at most; each plays alone.
function RecentlyPlayedStrip() {
  const { playTracks } = usePlayer();
  const userId = useUserId();
  const [items, setItems] = useState<PlayerTrack[]>([]);
  useEffect(() => {
    if (userId) setItems(readRecentlyPlayed(userId).slice(0, 5));
  }, [userId]);
  if (items.length === 0) return null;
  return (
    <section aria-label="Recently played">
      <h2 className="mb-3 text-lg font-semibold">Recently played</h2>
      <div className="flex gap-4 overflow-x-auto pb-2">
        {items.map((t, i) => (
          <button key={`${t.id}-${i}`} type="button" className="group w-[88px] shrink-0 text-left" onClick={() => playTracks([t], 0, "recent")}>
            <span className="relative block h-[88px] w-[88px] overflow-hidden rounded-lg">
              <Cover url={t.cover_art_url} />
              <span className="absolute inset-0 flex items-center justify-center bg-black/40 opacity-0 group-hover:opacity-100">
                <LibraryIcon name="play" className="h-6 w-6" />
              </span>
            </span>
            <span className="mt-1.5 block truncate text-xs font-medium">{t.title || "Untitled"}</span>
            <span className="block truncate text-xs text-white/50">{t.artist || "Unknown"}</span>
          </button>
        ))}
      </div>
    </section>
  );
}

const WIDTHS = ["w-2/3", "w-1/2", "w-3/4", "w-2/5", "w-3/5"];

function LibrarySkeleton() {
  return (
    <SkeletonFrame>
      <div className="sticky top-0 h-14" />
      <div aria-label="Loading" className="mx-auto max-w-[1152px] animate-pulse space-y-8 px-6 py-8">
        <div className="h-8 w-48 rounded bg-white/10" />
        <div className="flex gap-4">
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <div key={i} className="h-[88px] w-[88px] rounded-lg bg-white/10" />
          ))}
        </div>
        <div className="space-y-3">
          {Array.from({ length: 10 }, (_, i) => (
            <div key={i} className="flex items-center gap-3">
              <div className="h-8 w-8 rounded bg-white/10" />
              <div className={`h-3 rounded bg-white/10 ${WIDTHS[i % WIDTHS.length]}`} />
            </div>
          ))}
        </div>
      </div>
    </SkeletonFrame>
  );
}
