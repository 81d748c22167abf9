"use client";
// One playlist: its cover and glow, name, owner, description and tracks.
// The owner and editors add, remove and reorder tracks; the owner also
// renames it, changes its cover and shares it. Changes made anywhere else
// arrive on the playlist's realtime channel and reload the page.

import { useCallback, useEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { useAppRouter, useSearchParams } from "@/lib/router";
import { getBackendClient } from "@/lib/backend/client";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { COVER_ACCEPT } from "@/lib/pictures";
import { answerFailure } from "@/lib/plain-failure";
import { siteApi } from "@/features/sharing/api";
import { ContextMenu, ContextMenuItem, useMenuCloser } from "@/features/library/widgets/ContextMenu";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { OfflineMenuItem, notify } from "@/features/library/widgets/OfflineMenuItem";
import { TrackInfoPanel } from "@/features/library/widgets/TrackInfoPanel";
import { downloadTrackFile } from "@/features/library/widgets/download-file";
import { formatDuration, formatFileSize, formatLabel } from "@/features/library/widgets/format";
import { avatarUrl, coverUrl, isEncryptedTrack, toPlayerTrack, webPlayablePath } from "@/features/library/widgets/track-rules";
import { openEncryptedShare } from "@/features/sharing/EncryptedShareHost";
import { usePlayer } from "@/features/player/PlayerProvider";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { PlaylistShareDialog } from "@/features/sharing/PlaylistShareDialog";
import { ShareLinkDialog } from "@/features/sharing/ShareLinkDialog";
import { loadPlaylist, send, sendCover, type PlaylistView } from "./data";
import { saveEncryptedCopy } from "./encrypted-copy";
import { changesSoFar } from "./changes";
import { canEditPlaylist, pageCoverError, reorder, shortDate, trackCountText, type ItemTrack, type PlaylistItem } from "./logic";
import { AddToPlaylistDialog } from "./AddToPlaylistDialog";
import { AddTracksDialog } from "./AddTracksDialog";
import { CoverTint } from "./CoverTint";

type Loaded = Extract<PlaylistView, { failed: false }>;
type Open = { kind: "track-share"; track: ItemTrack } | { kind: "share" } | { kind: "copy"; track: ItemTrack } | { kind: "info"; track: ItemTrack } | { kind: "add" };

export function PlaylistPage() {
  const id = useSearchParams()?.get("id") ?? null;
  const data = useCachedQuery("playlist", (client, user) => loadPlaylist(client, user, id), [id]);
  const router = useAppRouter();

  // Changes of the playlist and its items, wherever they were made.
  useEffect(() => {
    if (!id) return;
    const client = getBackendClient();
    const channel = client
      .channel(`playlist:${id}`)
      .on("postgres_changes", { event: "*", schema: "public", table: "playlist_tracks", filter: `playlist_id=eq.${id}` }, () => router.refresh())
      .on("postgres_changes", { event: "*", schema: "public", table: "playlists", filter: `id=eq.${id}` }, () => router.refresh())
      .subscribe();
    return () => {
      void client.removeChannel(channel);
    };
  }, [id, router]);

  if (data === null) {
    return (
      <main className="mx-auto max-w-5xl px-6 py-8">
        <div className="h-48 animate-pulse rounded-2xl bg-white/5" aria-label="Loading" />
      </main>
    );
  }
  if (data.failed) return <LoadErrorView what="this playlist" />;
  if (data.missing || !data.playlist) {
    return (
      <main className="mx-auto max-w-5xl px-6 py-24 text-center text-white/70">
        <p>This playlist doesn&apos;t exist or you don&apos;t have access.</p>
      </main>
    );
  }
  // Drawn afresh for another playlist: nothing typed or opened for one stays for the next.
  return <PlaylistView key={data.playlist.id} data={data} />;
}

function PlaylistView({ data }: { data: Loaded }) {
  const playlist = data.playlist!;
  const router = useAppRouter();
  const player = usePlayer();
  const canEdit = canEditPlaylist(data.isOwner, data.collaborator);
  // Read before the page's last change: its count and emptiness may be out
  // of date until the new reading comes.
  const current = data.seen === changesSoFar();
  const base = `/api/playlists/${encodeURIComponent(playlist.id)}`;

  const [items, setItems] = useState<PlaylistItem[]>(data.items);
  const [highlight, setHighlight] = useState<number | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; item: PlaylistItem } | null>(null);
  const [name, setName] = useState(playlist.name);
  const [draftName, setDraftName] = useState(playlist.name);
  const [renaming, setRenaming] = useState(false);
  const [renameBusy, setRenameBusy] = useState(false);
  const [renameError, setRenameError] = useState<string | null>(null);
  const [cover, setCover] = useState<string | null>(playlist.cover_art_path);
  const [coverError, setCoverError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [removingCover, setRemovingCover] = useState(false);
  const [deleting, setDeleting] = useState<string | null>(null);
  // Tracks being saved to the library; each save ends only its own.
  const [saving, setSaving] = useState<ReadonlySet<string>>(new Set());
  const [saved, setSaved] = useState<Set<string>>(new Set());
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState<number | null>(null);
  const [open, setOpen] = useState<Open | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  useMenuCloser(menu !== null, closeMenu);

  // A new load replaces what is shown here, unsaved local order included.
  useEffect(() => {
    setItems(data.items);
    setName(data.playlist!.name);
    setCover(data.playlist!.cover_art_path);
  }, [data]);

  const playFrom = (index: number) =>
    player.playTracks(
      items.map((i) => toPlayerTrack(i.tracks)),
      index,
      "playlist",
    );

  const rename = async () => {
    const trimmed = draftName.trim();
    if (trimmed === "") return;
    setRenameBusy(true);
    setRenameError(null);
    const r = await send("PATCH", base, { name: trimmed }, "Couldn't rename the playlist.", "Couldn't rename the playlist. Check your connection.");
    setRenameBusy(false);
    if (!r.ok) {
      setRenameError(r.error);
      return;
    }
    setName(trimmed);
    setRenaming(false);
  };

  const chooseCover = async (file: File | undefined) => {
    if (picker.current) picker.current.value = "";
    if (!file) return;
    const problem = pageCoverError(file);
    if (problem) {
      setCoverError(problem);
      return;
    }
    setCoverError(null);
    setUploading(true);
    const r = await sendCover(playlist.id, file, "Upload failed.");
    setUploading(false);
    if (!r.ok) setCoverError(r.error);
    else setCover(r.data.cover_art_path ?? null);
  };

  const removeCover = async () => {
    if (!window.confirm("Remove the playlist cover?")) return;
    setRemovingCover(true);
    setCoverError(null);
    const r = await send("DELETE", `${base}/cover`, undefined, "Couldn't remove the cover.", "Couldn't remove the cover. Check your connection.");
    setRemovingCover(false);
    if (!r.ok) setCoverError(r.error);
    else setCover(null);
  };

  const drop = (to: number) => {
    const from = dragFrom;
    setDragFrom(null);
    setDragOver(null);
    if (from === null || from === to) return;
    const item = items[from];
    const next = reorder(items, from, to, highlight);
    setItems(next.items);
    setHighlight(next.highlight);
    void send("PATCH", `${base}/tracks/${encodeURIComponent(item.track_id)}`, { newIndex: to, playlist_track_id: item.id }, "Couldn't move the track.").then((r) => {
      if (r.ok) return;
      // The server's order comes back.
      notify(r.error);
      router.refresh();
    });
  };

  // Removes the one item chosen: a track standing twice keeps its other
  // place. An answer lost on the way is settled by the playlist as the
  // backend holds it.
  const removeFromPlaylist = async (item: PlaylistItem) => {
    const r = await siteApi("DELETE", `${base}/tracks/${encodeURIComponent(item.track_id)}`, { playlist_track_id: item.id });
    let gone = !r.unreachable && r.ok;
    if (!gone && (r.unreachable || r.status >= 500)) {
      const { data, error } = await getBackendClient().rpc("get_playlist_tracks", { p_playlist_id: playlist.id });
      gone = !error && Array.isArray(data) && !data.some((row: { playlist_track_id?: string }) => row.playlist_track_id === item.id);
    }
    if (!gone) {
      notify(`Couldn't remove “${item.tracks.title || "Untitled"}” from the playlist. ${answerFailure(r, "Check your connection and try again.")}`);
      return;
    }
    setItems((list) => list.filter((i) => i.id !== item.id));
    setHighlight(null);
  };

  const saveToLibrary = async (track: ItemTrack) => {
    if (saving.has(track.id)) return;
    setSaving((s) => new Set(s).add(track.id));
    try {
      if (!webPlayablePath(track)) {
        notify("Saving an encrypted copy to your library…");
        await saveEncryptedCopy(track);
        setSaved((s) => new Set(s).add(track.id));
        notify("Saved to your library.");
        return;
      }
      const r = await send("POST", `${base}/tracks/${encodeURIComponent(track.id)}/save-to-library`, undefined, "Couldn't save this track.");
      if (r.ok) setSaved((s) => new Set(s).add(track.id));
      else notify(r.error);
    } catch (e) {
      notify(e instanceof Error && e.message ? e.message : "Couldn't save this track.");
    } finally {
      setSaving((s) => {
        const next = new Set(s);
        next.delete(track.id);
        return next;
      });
    }
  };

  const deleteTrack = async (track: ItemTrack) => {
    if (!window.confirm(`Delete "${track.title || "Untitled"}"? This cannot be undone.`)) return;
    setDeleting(track.id);
    const r = await send("DELETE", `/api/tracks/${encodeURIComponent(track.id)}`, undefined, "Couldn't delete the track.", "Couldn't delete the track. Check your connection.");
    setDeleting(null);
    if (!r.ok) {
      notify(r.error);
      return;
    }
    setItems((list) => list.filter((i) => i.track_id !== track.id));
    router.refresh();
  };

  // An encrypted track is shared from its own dialog (the web share link
  // needs its web copy), with its row read afresh for the web copy's state.
  const share = async (track: ItemTrack) => {
    if (!isEncryptedTrack(track)) {
      setOpen({ kind: "track-share", track });
      return;
    }
    const { data: row } = await getBackendClient().from("tracks").select("id, title, storage_path, encryption_version, web_storage_path").eq("id", track.id).maybeSingle();
    openEncryptedShare(row ?? track, () => setOpen({ kind: "track-share", track }));
  };

  const onRowContext = (e: MouseEvent, item: PlaylistItem) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, item });
  };

  const coverSrc = coverUrl(cover);
  const owner = data.owner;
  const ownerName = owner ? owner.display_name || (owner.username ? `@${owner.username}` : "") : "";
  const m = menu;
  const own = (t: ItemTrack) => t.user_id === data.userId;

  return (
    <main className="relative mx-auto max-w-5xl px-6 py-8">
      <CoverTint url={coverUrl(data.playlist!.cover_art_path)} />
      <div className="relative">
        <AppLink href="/playlists" className="text-sm text-white/60 hover:text-white">
          ← Playlists
        </AppLink>
        <header className="mt-4 flex flex-col gap-6 sm:flex-row sm:items-end">
          <div className="flex flex-col gap-2">
            <div className="group relative h-44 w-44 overflow-hidden rounded-2xl shadow-2xl sm:h-52 sm:w-52">
              {coverSrc ? <img src={coverSrc} alt="" className="h-full w-full object-cover" /> : <DefaultCover playlist />}
              {data.isOwner && (
                <button
                  type="button"
                  title="Change cover"
                  aria-label="Change cover"
                  className={`absolute inset-0 items-center justify-center bg-black/50 ${uploading ? "flex" : "hidden group-hover:flex"}`}
                  onClick={() => picker.current?.click()}
                >
                  {uploading ? (
                    <span className="h-6 w-6 animate-spin rounded-full border-2 border-white/30 border-t-white" />
                  ) : (
                    <svg viewBox="0 0 24 24" className="h-7 w-7" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
                      <path d="M4 8h3l2-2h6l2 2h3v11H4z" />
                      <circle cx="12" cy="13" r="3.5" />
                    </svg>
                  )}
                </button>
              )}
            </div>
            {data.isOwner && <input ref={picker} type="file" accept={COVER_ACCEPT} className="hidden" data-testid="cover-picker" onChange={(e) => void chooseCover(e.target.files?.[0])} />}
            {coverError && (
              <p role="alert" className="max-w-52 text-sm text-red-400">
                {coverError}
              </p>
            )}
            {data.isOwner && coverSrc && (
              <button type="button" className="self-start text-xs text-white/60 hover:text-white" disabled={removingCover} onClick={() => void removeCover()}>
                {removingCover ? "Removing…" : "Remove cover"}
              </button>
            )}
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-2">
            <span className="text-xs uppercase tracking-wider text-white/60">Playlist</span>
            {!data.isOwner && owner && (owner.username || owner.display_name) && (
              <AppLink href={owner.username ? `/${owner.username}` : "#"} className="flex items-center gap-2 text-sm text-white/80 hover:text-white">
                <span className="flex h-7 w-7 items-center justify-center overflow-hidden rounded-full bg-white/10 text-xs">
                  {owner.avatar_path ? <img src={avatarUrl(owner.avatar_path)!} alt="" className="h-full w-full object-cover" /> : (owner.display_name || owner.username || "?").charAt(0).toUpperCase()}
                </span>
                Shared by {ownerName}
              </AppLink>
            )}
            {renaming ? (
              <form
                className="flex flex-wrap items-center gap-2"
                onSubmit={(e) => {
                  e.preventDefault();
                  void rename();
                }}
              >
                <input autoFocus aria-label="Playlist name" maxLength={100} className="rounded-lg border border-white/15 bg-white/5 px-3 py-2 text-xl text-white" value={draftName} onChange={(e) => setDraftName(e.target.value)} />
                <button type="submit" className="rounded-full bg-white px-4 py-2 text-sm font-medium text-black" disabled={renameBusy}>
                  {renameBusy ? "Saving…" : "Save"}
                </button>
                <button
                  type="button"
                  className="rounded-full border border-white/15 px-4 py-2 text-sm text-white"
                  onClick={() => {
                    setRenaming(false);
                    setRenameError(null);
                    setDraftName(name);
                  }}
                >
                  Cancel
                </button>
                {renameError && (
                  <p role="alert" className="w-full text-sm text-red-400">
                    {renameError}
                  </p>
                )}
              </form>
            ) : (
              <div className="flex items-center gap-3">
                <h1 className="truncate text-3xl font-bold text-white sm:text-4xl">{name}</h1>
                {data.isOwner ? (
                  <button
                    type="button"
                    aria-label="Rename playlist"
                    className="rounded p-1 text-white/50 hover:text-white"
                    onClick={() => {
                      setDraftName(name);
                      setRenaming(true);
                    }}
                  >
                    ✎
                  </button>
                ) : (
                  <span className="rounded-full bg-white/10 px-2 py-0.5 text-xs text-white/70">shared</span>
                )}
              </div>
            )}
            {data.description && <p className="whitespace-pre-line text-sm text-white/70">{data.description}</p>}
            {current && <p className="text-sm text-white/50">{trackCountText(items.length)}</p>}
            <div className="mt-2 flex flex-wrap gap-2">
              {items.length > 0 && (
                <button type="button" className="rounded-full bg-white px-5 py-2 text-sm font-medium text-black hover:bg-white/90" onClick={() => playFrom(0)}>
                  Play all
                </button>
              )}
              {canEdit && (
                <button type="button" className="rounded-full border border-white/15 px-4 py-2 text-sm text-white hover:bg-white/10" onClick={() => setOpen({ kind: "add" })}>
                  Add tracks
                </button>
              )}
              {data.isOwner && (
                <button type="button" className="rounded-full border border-white/15 px-4 py-2 text-sm text-white hover:bg-white/10" onClick={() => setOpen({ kind: "share" })}>
                  Share link
                </button>
              )}
            </div>
          </div>
        </header>

        <section className="mt-8">
          {items.length === 0 ? (
            current && <div className="flex flex-col items-center gap-3 py-12 text-white/60">
              <p>This playlist is empty.</p>
              {canEdit && (
                <button type="button" className="rounded-full border border-white/15 px-4 py-2 text-sm text-white hover:bg-white/10" onClick={() => setOpen({ kind: "add" })}>
                  Add tracks
                </button>
              )}
            </div>
          ) : (
            <ol aria-label="Tracks" className="flex flex-col">
              {items.map((item, index) => {
                const t = item.tracks;
                const tc = coverUrl(t.cover_art_path);
                const isDeleting = deleting === t.id;
                return (
                  <li
                    key={item.id}
                    data-item={item.id}
                    draggable={canEdit && !isDeleting}
                    aria-selected={highlight === index}
                    className={`group flex items-center gap-3 rounded-lg px-3 py-2 transition-transform ${highlight === index ? "bg-white/10" : "hover:bg-white/5"} ${dragFrom === index || isDeleting ? "opacity-40" : ""} ${isDeleting ? "pointer-events-none" : ""} ${dragOver === index && dragFrom !== index ? "scale-[1.01] bg-white/10" : ""}`}
                    onClick={() => setHighlight((h) => (h === index ? null : index))}
                    onDoubleClick={() => playFrom(index)}
                    onContextMenu={(e) => onRowContext(e, item)}
                    onDragStart={(e: DragEvent) => {
                      e.dataTransfer.effectAllowed = "move";
                      e.dataTransfer.setData("text/plain", String(index));
                      setDragFrom(index);
                    }}
                    onDragOver={(e: DragEvent) => {
                      if (dragFrom === null) return;
                      e.preventDefault();
                      if (dragOver !== index) setDragOver(index);
                    }}
                    onDragLeave={(e: DragEvent) => {
                      if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget)) setDragOver((o) => (o === index ? null : o));
                    }}
                    onDrop={(e: DragEvent) => {
                      e.preventDefault();
                      drop(index);
                    }}
                    onDragEnd={() => {
                      setDragFrom(null);
                      setDragOver(null);
                    }}
                  >
                    {canEdit && (
                      <span aria-hidden="true" className="w-3 select-none text-xs leading-none text-white/40 opacity-0 group-hover:opacity-100">
                        ⋮⋮
                      </span>
                    )}
                    <button
                      type="button"
                      title="Play"
                      className="h-8 w-8 shrink-0 overflow-hidden rounded"
                      onClick={(e) => {
                        e.stopPropagation();
                        playFrom(index);
                      }}
                    >
                      {tc ? <img src={tc} alt="" className="h-full w-full object-cover" /> : <DefaultCover />}
                    </button>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-sm text-white">{t.title || "Untitled"}</span>
                      <span className="block truncate text-xs text-white/50">{t.artist || "Unknown artist"}</span>
                    </span>
                    <span className="hidden gap-4 text-xs text-white/40 sm:flex">
                      <span>{formatLabel(t.format)}</span>
                      {t.bitrate ? <span>{t.bitrate} kbps</span> : null}
                      <span>{formatFileSize(t.file_size)}</span>
                      <span>{shortDate(item.created_at)}</span>
                    </span>
                    {t.duration ? <span className="w-10 text-right text-xs tabular-nums text-white/50">{formatDuration(t.duration)}</span> : null}
                  </li>
                );
              })}
            </ol>
          )}
          {canEdit && items.length > 1 && <p className="mt-4 text-center text-xs text-white/40">Drag to reorder · Double-click or tap cover to play</p>}
        </section>
      </div>

      {m && (
        <ContextMenu x={m.x} y={m.y} minWidth={180}>
          <div className="truncate px-3 py-1.5 text-xs text-white/50">{m.item.tracks.title || "Untitled"}</div>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              const at = items.findIndex((i) => i.track_id === m.item.track_id);
              playFrom(at < 0 ? 0 : at);
            }}
          >
            Play
          </ContextMenuItem>
          {canEdit && <ContextMenuItem onSelect={() => (closeMenu(), void removeFromPlaylist(m.item))}>Remove from playlist</ContextMenuItem>}
          {!own(m.item.tracks) && (
            <>
              <ContextMenuItem disabled={saving.has(m.item.track_id) || saved.has(m.item.track_id)} onSelect={() => (closeMenu(), void saveToLibrary(m.item.tracks))}>
                {saving.has(m.item.track_id) ? "Saving…" : saved.has(m.item.track_id) ? "Saved to your library" : "Save to your library"}
              </ContextMenuItem>
              <ContextMenuItem onSelect={() => (closeMenu(), setOpen({ kind: "copy", track: m.item.tracks }))}>Copy to a playlist</ContextMenuItem>
            </>
          )}
          {own(m.item.tracks) && (
            <>
              <ContextMenuItem onSelect={() => (closeMenu(), router.push(`/tracks/${m.item.track_id}`))}>Edit</ContextMenuItem>
              <ContextMenuItem onSelect={() => (closeMenu(), void share(m.item.tracks))}>Share</ContextMenuItem>
            </>
          )}
          <span title={webPlayablePath(m.item.tracks) ? undefined : "Open in iOS to download"}>
            <ContextMenuItem disabled={!webPlayablePath(m.item.tracks)} onSelect={() => (closeMenu(), void downloadTrackFile(m.item.tracks))}>
              Download
            </ContextMenuItem>
          </span>
          <OfflineMenuItem trackId={m.item.track_id} onClose={closeMenu} />
          <ContextMenuItem onSelect={() => (closeMenu(), setOpen({ kind: "info", track: m.item.tracks }))}>Info</ContextMenuItem>
          {own(m.item.tracks) && (
            <>
              <div className="my-1 border-t border-white/10" role="separator" />
              <ContextMenuItem onSelect={() => (closeMenu(), void deleteTrack(m.item.tracks))}>
                <span className="text-red-400">Delete track</span>
              </ContextMenuItem>
            </>
          )}
        </ContextMenu>
      )}

      {open?.kind === "add" && (
        <AddTracksDialog
          playlistId={playlist.id}
          onClose={() => setOpen(null)}
          onAdded={() => {
            setOpen(null);
            router.refresh();
          }}
        />
      )}
      {open?.kind === "share" && <PlaylistShareDialog playlistId={playlist.id} playlistName={name} onClose={() => setOpen(null)} />}
      {open?.kind === "track-share" && <ShareLinkDialog trackId={open.track.id} trackTitle={open.track.title ?? ""} onClose={() => setOpen(null)} />}
      {open?.kind === "copy" && (
        <AddToPlaylistDialog
          trackId={open.track.id}
          trackTitle={open.track.title}
          sourcePlaylistId={playlist.id}
          encryptedSource={webPlayablePath(open.track) ? undefined : open.track}
          onClose={() => setOpen(null)}
        />
      )}
      {open?.kind === "info" && <TrackInfoPanel track={open.track} onClose={() => setOpen(null)} />}
    </main>
  );
}
