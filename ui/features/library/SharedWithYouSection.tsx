"use client";
// "Shared with you": the tracks other users shared with the user, and the
// invitations still waiting for an answer. Loaded when shown, on every
// refresh and whenever the window gains focus.

import { useCallback, useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { REFRESH_EVENT } from "@/lib/backend/cached-query";
import { countText } from "@/lib/text";
import { usePlayer } from "@/features/player/PlayerProvider";
import type { PlayerTrack } from "@/features/player/types";
import { siteApi, errorText } from "@/features/sharing/api";
import { Modal } from "@/features/playlists/Modal";
import { Cover } from "./Cover";
import { LibraryIcon } from "./icons";
import { INVITATIONS_FAILED, invitationBody, invitations, notifiedShares, sharerLabel, type Invitation, type SharedItem, type ShareNotification } from "./library";
import { ContextMenu, ContextMenuItem, useMenuCloser } from "./widgets/ContextMenu";
import { OfflineMenuItem } from "./widgets/OfflineMenuItem";
import { formatDuration } from "./widgets/format";
import { coverUrl, toPlayerTrack } from "./widgets/track-rules";

async function loadShared(): Promise<SharedItem[]> {
  const { data, error } = await getBackendClient().rpc("get_tracks_shared_with_me");
  if (error) throw new Error(error.message);
  return (data as SharedItem[] | null) ?? [];
}

async function loadInvitations(): Promise<Invitation[]> {
  const client = getBackendClient();
  const notes = await client
    .from("notifications")
    .select("id, title, body, metadata, created_at")
    .eq("type", "track_shared")
    .order("created_at", { ascending: false })
    .limit(50);
  if (notes.error) throw new Error(notes.error.message);
  const byShare = notifiedShares((notes.data as ShareNotification[] | null) ?? []);
  if (byShare.size === 0) return [];
  const pending = await client.from("track_user_shares").select("id").in("id", [...byShare.keys()]).eq("status", "pending");
  if (pending.error) throw new Error(pending.error.message);
  return invitations(byShare, ((pending.data as { id: string }[] | null) ?? []).map((r) => r.id));
}

export function SharedWithYouSection() {
  const player = usePlayer();
  const [items, setItems] = useState<SharedItem[]>([]);
  const [invites, setInvites] = useState<Invitation[]>([]);
  const [invitesFailed, setInvitesFailed] = useState(false);
  // A failed load is told until a load succeeds; a failed answer or removal
  // until the user's next one.
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const error = actionError ?? loadError;
  const [answering, setAnswering] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ item: SharedItem; x: number; y: number } | null>(null);
  const [info, setInfo] = useState<SharedItem | null>(null);

  const load = useCallback(async () => {
    const [shared, waiting] = await Promise.allSettled([loadShared(), loadInvitations()]);
    if (shared.status === "fulfilled") {
      setItems(shared.value);
      setLoadError(null);
    } else setLoadError(shared.reason instanceof Error ? shared.reason.message : String(shared.reason));
    setInvites(waiting.status === "fulfilled" ? waiting.value : []);
    setInvitesFailed(waiting.status === "rejected");
  }, []);

  useEffect(() => {
    void load();
    const again = () => void load();
    window.addEventListener(REFRESH_EVENT, again);
    window.addEventListener("focus", again);
    return () => {
      window.removeEventListener(REFRESH_EVENT, again);
      window.removeEventListener("focus", again);
    };
  }, [load]);

  const closeMenu = useCallback(() => setMenu(null), []);
  useMenuCloser(menu !== null, closeMenu);

  const tracks: PlayerTrack[] = items.map((i) => toPlayerTrack(i.track));
  const play = (index: number) => player.playTracks(tracks, index, "shared");
  const current = player.currentIndex !== null ? player.queue[player.currentIndex] : undefined;

  const answer = async (inv: Invitation, action: "accept" | "decline") => {
    setAnswering(inv.share_id);
    setActionError(null);
    const r = await siteApi("POST", `/api/track-shares/${inv.share_id}`, { action, notification_id: inv.notification_id });
    if (r.unreachable) setActionError("Something went wrong. Check your connection.");
    else if (!r.ok) setActionError(errorText(r.data, "Something went wrong. Please try again."));
    await load();
    setAnswering(null);
  };

  const remove = async (item: SharedItem) => {
    const title = item.track.title || "Untitled";
    if (!window.confirm(`Remove “${title}” from your library? ${sharerLabel(item)} can share it with you again.`)) return;
    setRemoving(item.share_id);
    setActionError(null);
    const { error: failure } = await getBackendClient().from("track_user_shares").delete().eq("id", item.share_id);
    // The answer may have been lost after the share went: the list read
    // again tells. The client's own message is no use to the user.
    const gone = !failure || (await loadShared().then((now) => !now.some((i) => i.share_id === item.share_id), () => false));
    setRemoving(null);
    if (!gone) {
      setActionError(`Couldn't remove “${title}” from your library. Please try again.`);
      return;
    }
    setItems((list) => list.filter((i) => i.share_id !== item.share_id));
  };

  const invitesLine = invitesFailed ? <p className="text-sm text-red-400">{INVITATIONS_FAILED}</p> : null;
  if (items.length === 0 && invites.length === 0) {
    return error || invitesFailed ? (
      <div className="space-y-1">
        {invitesLine}
        {error && <p className="text-sm text-red-400">{error}</p>}
      </div>
    ) : null;
  }

  return (
    <section aria-label="Shared with you" className="space-y-3">
      <h2 className="flex items-baseline gap-2 text-lg font-semibold">
        Shared with you
        {items.length > 0 && <span className="text-sm font-normal text-white/50">{countText(items.length, "track", "tracks")}</span>}
      </h2>

      {invitesLine}
      {invites.map((inv) => (
        <div
          key={inv.share_id}
          aria-label="Invitation"
          className={`flex items-center gap-3 rounded-xl border border-white/10 bg-white/5 p-3 ${answering === inv.share_id ? "opacity-60" : ""}`}
        >
          <LibraryIcon name="lock" className="h-5 w-5 shrink-0 text-white/60" />
          <div className="min-w-0 flex-1">
            <p className="truncate font-medium">{inv.title}</p>
            {inv.body && <p className="text-sm text-white/60">{invitationBody(inv.body)}</p>}
          </div>
          <button type="button" className="rounded-full border border-white/15 px-3 py-1.5 text-sm hover:bg-white/10" disabled={answering === inv.share_id} onClick={() => void answer(inv, "decline")}>
            Decline
          </button>
          <button type="button" className="rounded-full bg-white px-3 py-1.5 text-sm font-medium text-black" disabled={answering === inv.share_id} onClick={() => void answer(inv, "accept")}>
            Accept
          </button>
        </div>
      ))}

      {items.length > 0 && (
        <ul className="space-y-1">
          {items.map((item, i) => {
            const isCurrent = current?.id === item.track.id;
            return (
              <li
                key={item.share_id}
                className={`group flex items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-white/5 ${removing === item.share_id ? "opacity-60" : ""}`}
                onDoubleClick={() => play(i)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ item, x: e.clientX, y: e.clientY });
                }}
              >
                <button type="button" aria-label="Play" className="relative h-10 w-10 shrink-0 overflow-hidden rounded" onClick={() => play(i)}>
                  <Cover url={coverUrl(item.track.cover_art_path)} />
                  <span className={`absolute inset-0 flex items-center justify-center bg-black/40 ${isCurrent && player.isPlaying ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}>
                    <LibraryIcon name="play" className="h-4 w-4" />
                  </span>
                </button>
                <div className="min-w-0 flex-1">
                  <p className={`truncate ${isCurrent ? "font-semibold text-white" : "text-white/90"}`}>{item.track.title || "Untitled"}</p>
                  <p className="truncate text-sm text-white/50">{[item.track.artist, `from ${sharerLabel(item)}`].filter(Boolean).join(" · ")}</p>
                </div>
                {item.track.encryption_version !== null && item.track.encryption_version !== undefined && (
                  <LibraryIcon name="lock" className="h-4 w-4 text-white/40" label="End-to-end encrypted" />
                )}
                <span className="w-12 text-right text-sm text-white/40">{formatDuration(item.track.duration)}</span>
                <button type="button" className="text-sm text-white/50 opacity-0 hover:text-red-300 group-hover:opacity-100" onClick={() => void remove(item)}>
                  Remove
                </button>
              </li>
            );
          })}
        </ul>
      )}

      {error && <p className="text-sm text-red-400">{error}</p>}

      {menu && (
        <ContextMenu x={menu.x} y={menu.y} minWidth={190}>
          <p className="truncate px-3 py-1.5 text-xs text-white/40">{menu.item.track.title || "Untitled"}</p>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              play(items.indexOf(menu.item));
            }}
          >
            Play
          </ContextMenuItem>
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              player.playNext(toPlayerTrack(menu.item.track));
              player.showNotice("Playing next");
            }}
          >
            Play next
          </ContextMenuItem>
          <OfflineMenuItem trackId={menu.item.track.id} onClose={closeMenu} />
          <ContextMenuItem
            onSelect={() => {
              closeMenu();
              setInfo(menu.item);
            }}
          >
            Info
          </ContextMenuItem>
          <div className="my-1 border-t border-white/10" />
          <ContextMenuItem
            onSelect={() => {
              const item = menu.item;
              closeMenu();
              void remove(item);
            }}
          >
            <span className="text-red-400">Remove from library</span>
          </ContextMenuItem>
        </ContextMenu>
      )}
      {info && <SharedTrackInfo item={info} onClose={() => setInfo(null)} />}
    </section>
  );
}

function SharedTrackInfo({ item, onClose }: { item: SharedItem; onClose: () => void }) {
  const t = item.track;
  const lines: [string, string][] = (
    [
      ["Shared by", sharerLabel(item)],
      ["Album", t.album ?? ""],
      ["Length", formatDuration(t.duration)],
      ["Format", (t.format ?? "").toUpperCase()],
      ["Encryption", t.encryption_version !== null && t.encryption_version !== undefined ? "End-to-end encrypted" : "Not encrypted"],
      ["Shared", item.shared_at ? new Date(item.shared_at).toLocaleDateString() : ""],
    ] as [string, string][]
  ).filter(([, v]) => v !== "");
  return (
    <Modal label="Shared track info" onClose={onClose}>
      <div className="mb-4 flex items-center gap-3">
        <div className="h-16 w-16 overflow-hidden rounded-lg">
          <Cover url={coverUrl(t.cover_art_path)} />
        </div>
        <div className="min-w-0">
          <p className="truncate font-semibold">{t.title || "Untitled"}</p>
          <p className="truncate text-white/60">{t.artist || "Unknown artist"}</p>
        </div>
      </div>
      <dl className="space-y-2">
        {lines.map(([label, value]) => (
          <div key={label} className="flex justify-between gap-4">
            <dt className="text-white/50">{label}</dt>
            <dd className="text-right">{value}</dd>
          </div>
        ))}
      </dl>
      <button type="button" className="mt-5 self-end rounded-full border border-white/15 px-4 py-2 text-sm hover:bg-white/10" onClick={onClose}>
        Close
      </button>
    </Modal>
  );
}
