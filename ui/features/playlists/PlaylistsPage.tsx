"use client";
// The playlists page: the user's own playlists and those shared with the
// user, as cards with their track counts and a menu each.

import { useCallback, useEffect, useState, type MouseEvent } from "react";
import { useAppRouter } from "@/lib/router";
import { getBackendClient } from "@/lib/backend/client";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { ContextMenu, ContextMenuItem, useMenuCloser } from "@/features/library/widgets/ContextMenu";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { coverUrl } from "@/features/library/widgets/track-rules";
import { usePlayer } from "@/features/player/PlayerProvider";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { PlaylistShareDialog } from "@/features/sharing/PlaylistShareDialog";
import { loadPlaylists, loadPlayRows, send } from "./data";
import { changesSoFar } from "./changes";
import { playableRows, shownList, trackCountText, type PlaylistCard } from "./logic";
import { playlistsMemory as memory } from "./memory";
import { AddTracksDialog } from "./AddTracksDialog";
import { PlaylistEditorDialog, type SavedPlaylist } from "./PlaylistEditorDialog";
import { Modal, quietButton } from "./Modal";

type Menu = { x: number; y: number; card: PlaylistCard; shared: boolean };

const profileFlagFailed = (show: boolean, unsent: boolean) =>
  `Couldn't ${show ? "show the playlist on" : "remove the playlist from"} your profile. ${unsent ? "Check your connection and try again." : "Please try again."}`;
type Open =
  | { kind: "create" }
  | { kind: "edit"; card: PlaylistCard }
  | { kind: "add"; card: PlaylistCard }
  | { kind: "share"; card: PlaylistCard }
  | { kind: "info"; card: PlaylistCard };

export function PlaylistsPage() {
  const router = useAppRouter();
  const player = usePlayer();
  const data = useCachedQuery("playlists", loadPlaylists);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [open, setOpen] = useState<Open | null>(null);
  const [profileFlags, setProfileFlags] = useState<Map<string, boolean>>(new Map());
  const [, redraw] = useState(0);
  const closeMenu = useCallback(() => setMenu(null), []);
  useMenuCloser(menu !== null, closeMenu);

  useEffect(() => setProfileFlags(new Map()), [data]);

  if (data === null) {
    return (
      <main className="mx-auto max-w-6xl px-6 py-8">
        <div className="grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4" aria-label="Loading">
          {Array.from({ length: 5 }, (_, i) => (
            <div key={i} className="aspect-square animate-pulse rounded-xl bg-white/5" />
          ))}
        </div>
      </main>
    );
  }
  if (data.failed) return <LoadErrorView what="your playlists" />;

  const read = (c: PlaylistCard): PlaylistCard => ({ ...c, seen: data.seen });
  const own = shownList(data.own.map(read), memory).map((c) => (profileFlags.has(c.id) ? { ...c, show_on_profile: profileFlags.get(c.id) } : c));
  const shared = data.shared.filter((c) => !memory.removed.has(c.id)).map(read);

  const onContext = (e: MouseEvent, card: PlaylistCard, isShared: boolean) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, card, shared: isShared });
  };

  const play = async (card: PlaylistCard) => {
    const rows = await loadPlayRows(getBackendClient(), card.id).catch(() => null);
    const tracks = rows ? playableRows(rows) : [];
    if (tracks.length === 0) {
      router.push(`/playlists/${card.id}`);
      return;
    }
    player.playTracks(tracks, 0, "playlist");
  };

  const flipProfile = async (card: PlaylistCard) => {
    const next = !card.show_on_profile;
    setProfileFlags((m) => new Map(m).set(card.id, next));
    const r = await send<{ others_cleared?: boolean }>("POST", `/api/playlists/${encodeURIComponent(card.id)}/show-on-profile`, { show_on_profile: next }, "");
    if (!r.ok && r.status === null) {
      // The answer may have been lost after the site made the change: the
      // playlist's row tells, and a reload shows what else it changed.
      const now = await getBackendClient().from("playlists").select("show_on_profile").eq("id", card.id).maybeSingle();
      if (!now.error && now.data?.show_on_profile === next) {
        router.refresh();
        return;
      }
    }
    if (!r.ok) {
      setProfileFlags((m) => new Map(m).set(card.id, !next));
      window.alert(profileFlagFailed(next, r.status === null));
      return;
    }
    if (r.data.others_cleared === true) {
      setProfileFlags((m) => {
        const n = new Map(m);
        for (const c of own) if (c.id !== card.id) n.set(c.id, false);
        return n;
      });
    }
  };

  const remove = async (card: PlaylistCard, isShared: boolean) => {
    const question = isShared ? `Remove "${card.name}" from your library? You lose access to it.` : `Delete playlist "${card.name}"? This cannot be undone.`;
    if (!window.confirm(question)) return;
    const r = await send("DELETE", `/api/playlists/${encodeURIComponent(card.id)}`, undefined, "Could not remove the playlist. Please try again.", "Could not remove the playlist. Check your connection.");
    if (!r.ok) {
      window.alert(r.error);
      return;
    }
    memory.removed.add(card.id);
    memory.created.delete(card.id);
    redraw((n) => n + 1);
    router.refresh();
  };

  const saved = (p: SavedPlaylist, editing: boolean) => {
    router.refresh();
    if (editing) {
      memory.edited.set(p.id, { name: p.name, cover_art_path: p.cover_art_path });
    } else {
      // Empty as made, until the page changes something more.
      const card: PlaylistCard = {
        id: p.id,
        name: p.name,
        created_at: p.created_at ?? new Date().toISOString(),
        cover_art_path: p.cover_art_path,
        track_count: 0,
        is_public: false,
        show_on_profile: false,
        seen: changesSoFar(),
      };
      memory.created.delete(p.id);
      memory.created.set(p.id, card);
    }
    redraw((n) => n + 1);
  };

  const m = menu;
  return (
    <main className="mx-auto max-w-6xl px-6 py-8">
      <div className="mb-6 flex items-center justify-between">
        <h1 className="text-2xl font-semibold text-white">Playlists</h1>
        <button type="button" className="rounded-full bg-white px-4 py-2 text-sm font-medium text-black hover:bg-white/90" onClick={() => setOpen({ kind: "create" })}>
          New playlist
        </button>
      </div>
      {own.length === 0 && shared.length === 0 ? (
        <div className="flex flex-col items-center gap-2 rounded-2xl border border-white/10 bg-white/5 px-6 py-16 text-center">
          <span className="text-3xl text-white/40">♫</span>
          <p className="text-white">No playlists yet</p>
          <p className="text-sm text-white/50">Create a playlist to group your tracks.</p>
        </div>
      ) : (
        <>
          <Grid cards={own} onOpen={(c) => router.push(`/playlists/${c.id}`)} onContext={(e, c) => onContext(e, c, false)} />
          {shared.length > 0 && (
            <>
              <h2 className="mb-4 mt-10 text-lg font-semibold text-white">Shared with you</h2>
              <Grid cards={shared} shared onOpen={(c) => router.push(`/playlists/${c.id}`)} onContext={(e, c) => onContext(e, c, true)} />
            </>
          )}
        </>
      )}

      {m && (
        <ContextMenu x={m.x} y={m.y} minWidth={180}>
          <div className="truncate px-3 py-1.5 text-xs text-white/50">{m.card.name}</div>
          <ContextMenuItem onSelect={() => (closeMenu(), void play(m.card))}>Play</ContextMenuItem>
          {m.shared && <ContextMenuItem onSelect={() => (closeMenu(), setOpen({ kind: "info", card: m.card }))}>Playlist info</ContextMenuItem>}
          {!m.shared && (
            <>
              <ContextMenuItem onSelect={() => (closeMenu(), setOpen({ kind: "edit", card: m.card }))}>Edit playlist</ContextMenuItem>
              <ContextMenuItem onSelect={() => (closeMenu(), setOpen({ kind: "add", card: m.card }))}>Add tracks</ContextMenuItem>
              <ContextMenuItem onSelect={() => (closeMenu(), setOpen({ kind: "share", card: m.card }))}>Share link</ContextMenuItem>
              {m.card.is_public && (
                <ContextMenuItem onSelect={() => (closeMenu(), void flipProfile(m.card))}>{m.card.show_on_profile ? "Remove from profile" : "Display on profile"}</ContextMenuItem>
              )}
            </>
          )}
          <div className="my-1 border-t border-white/10" role="separator" />
          <ContextMenuItem onSelect={() => (closeMenu(), void remove(m.card, m.shared))}>
            <span className="text-red-400">{m.shared ? "Remove from library" : "Delete"}</span>
          </ContextMenuItem>
        </ContextMenu>
      )}

      {open?.kind === "create" && <PlaylistEditorDialog onClose={() => setOpen(null)} onSaved={(p) => saved(p, false)} />}
      {open?.kind === "edit" && <PlaylistEditorDialog playlist={open.card} onClose={() => setOpen(null)} onSaved={(p) => saved(p, true)} />}
      {open?.kind === "add" && <AddTracksDialog playlistId={open.card.id} onClose={() => setOpen(null)} onAdded={() => router.refresh()} />}
      {open?.kind === "share" && (
        <PlaylistShareDialog
          playlistId={open.card.id}
          playlistName={open.card.name}
          onClose={() => {
            setOpen(null);
            router.refresh();
          }}
        />
      )}
      {open?.kind === "info" && <PlaylistInfo card={open.card} onClose={() => setOpen(null)} />}
    </main>
  );
}

// A count read before the page's last change may be out of date: none is
// shown until it is read again.
const countText = (c: PlaylistCard): string | null => (c.seen === changesSoFar() ? trackCountText(c.track_count) : null);

function Grid({ cards, shared = false, onOpen, onContext }: { cards: PlaylistCard[]; shared?: boolean; onOpen: (c: PlaylistCard) => void; onContext: (e: MouseEvent, c: PlaylistCard) => void }) {
  return (
    <ul className="grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4" aria-label={shared ? "Shared with you" : "Your playlists"}>
      {cards.map((c) => {
        const cover = coverUrl(c.cover_art_path);
        const count = countText(c);
        return (
          <li key={c.id}>
            <button type="button" className="group flex w-full flex-col gap-2 text-left" onClick={() => onOpen(c)} onContextMenu={(e) => onContext(e, c)}>
              <span className="block aspect-square w-full overflow-hidden rounded-xl">{cover ? <img src={cover} alt="" className="h-full w-full object-cover" /> : <DefaultCover playlist />}</span>
              <span className="truncate text-sm font-medium text-white">{c.name}</span>
              <span className="flex items-center gap-1 truncate text-xs text-white/50">
                {count}
                {shared && (
                  <>
                    {count && " · "}
                    <svg viewBox="0 0 16 16" className="h-3 w-3" fill="currentColor" aria-hidden="true">
                      <circle cx="6" cy="5" r="2.5" />
                      <path d="M1.5 13c0-2.5 2-4 4.5-4s4.5 1.5 4.5 4z" />
                      <circle cx="11.5" cy="5.5" r="2" />
                      <path d="M11 9c2 0 3.5 1.2 3.5 3.5H11.8" />
                    </svg>
                    {c.owner_username ? `Shared by @${c.owner_username}` : "Shared"}
                  </>
                )}
              </span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function PlaylistInfo({ card, onClose }: { card: PlaylistCard; onClose: () => void }) {
  const cover = coverUrl(card.cover_art_path);
  return (
    <Modal label="Playlist info" onClose={onClose} className="w-[340px]">
      <div className="flex flex-col items-center gap-3 text-center">
        <span className="block aspect-square w-40 overflow-hidden rounded-xl">{cover ? <img src={cover} alt="" className="h-full w-full object-cover" /> : <DefaultCover playlist />}</span>
        <h2 className="text-lg font-semibold">{card.name}</h2>
        {countText(card) && <p className="text-white/60">{countText(card)}</p>}
        {card.owner_username && (
          <AppLink href={`/${card.owner_username}`} className="text-white/80 underline-offset-2 hover:underline" onClick={onClose}>
            Shared by @{card.owner_username}
          </AppLink>
        )}
        <p className="text-white/60">You can play it and save it offline. Only the owner can change it.</p>
        <button type="button" className={quietButton} onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
