"use client";
// "Add to playlist": one track added to a playlist chosen from the list, or
// to a new one. Another member's encrypted track is first copied into the
// user's own library (re-encrypted for the user), and that copy is added.
// A failed addition or creation says so in the dialog; an addition whose
// answer was lost is looked up, and a new playlist's retry carries the key
// of the first attempt, so that it is made once.

import { useEffect, useRef, useState } from "react";
import { useBodyScrollLock } from "@/lib/body-scroll-lock";
import { getBackendClient } from "@/lib/backend/client";
import { answerFailure } from "@/lib/plain-failure";
import { siteApi } from "@/features/sharing/api";
import { playlistTracksChanged } from "./changes";
import { saveEncryptedCopy, type CopySource } from "./encrypted-copy";
import { Modal, field, primaryButton } from "./Modal";

export const ADDED_CLOSE_MS = 800;
const TRY_AGAIN = "Check your connection and try again.";

// Whether the playlist holds the track, as the backend answers; false when
// that cannot be read.
async function inPlaylist(playlistId: string, trackId: string): Promise<boolean> {
  const { data, error } = await getBackendClient().rpc("get_playlist_tracks", { p_playlist_id: playlistId });
  return !error && Array.isArray(data) && data.some((row: { track_id?: string }) => row.track_id === trackId);
}

export type AddToPlaylistProps = {
  trackId: string;
  trackTitle: string | null;
  sourcePlaylistId?: string;
  // A track of another user with no web-playable file, from a shared playlist.
  encryptedSource?: CopySource;
  onClose: () => void;
};

type Choice = { id: string; name: string };

export function AddToPlaylistDialog({ trackId, trackTitle, sourcePlaylistId, encryptedSource, onClose }: AddToPlaylistProps) {
  const [playlists, setPlaylists] = useState<Choice[] | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [copying, setCopying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [naming, setNaming] = useState(false);
  const [newName, setNewName] = useState("");
  const [creating, setCreating] = useState(false);
  const closer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The key of the create request, the same for every retry of one name.
  const createKey = useRef<{ name: string; key: string } | null>(null);

  useBodyScrollLock();
  // A close still pending when the dialog goes away is dropped.
  useEffect(() => {
    return () => {
      if (closer.current) clearTimeout(closer.current);
    };
  }, []);

  useEffect(() => {
    let live = true;
    void siteApi<{ playlists?: Choice[] }>("GET", "/api/playlists").then((r) => {
      if (!live) return;
      if (r.unreachable || !r.ok) {
        setPlaylists([]);
        setError(r.unreachable ? "Couldn't load your playlists. Check your connection." : (r.data.error ?? "Couldn't load your playlists."));
        return;
      }
      setPlaylists(Array.isArray(r.data.playlists) ? r.data.playlists : []);
    });
    return () => {
      live = false;
    };
  }, []);

  // `name`: of a playlist not yet in the list this closure knows.
  const addTo = async (playlistId: string, name = playlists?.find((p) => p.id === playlistId)?.name) => {
    setBusy(playlistId);
    setError(null);
    try {
      let body: Record<string, unknown> = { track_id: trackId, ...(sourcePlaylistId ? { source_playlist_id: sourcePlaylistId } : {}) };
      if (encryptedSource) {
        setCopying(true);
        try {
          body = { track_id: await saveEncryptedCopy(encryptedSource) };
        } catch (e) {
          setError(e instanceof Error ? e.message : String(e));
          return;
        } finally {
          setCopying(false);
        }
      }
      const r = await siteApi("POST", `/api/playlists/${encodeURIComponent(playlistId)}/tracks`, body);
      // Without an answer the track may be in the playlist all the same.
      const added = (!r.unreachable && (r.ok || r.status === 409)) || ((r.unreachable || r.status >= 500) && (await inPlaylist(playlistId, String(body.track_id))));
      if (added && !(!r.unreachable && r.status === 409)) playlistTracksChanged();
      if (added) {
        setDone(playlistId);
        closer.current = setTimeout(onClose, ADDED_CLOSE_MS);
        return;
      }
      setError(`Couldn't add the track to ${name ? `“${name}”` : "the playlist"}. ${answerFailure(r, TRY_AGAIN)}`);
    } finally {
      setBusy(null);
    }
  };

  const create = async () => {
    const name = newName.trim();
    if (name === "") return;
    setCreating(true);
    setError(null);
    if (createKey.current?.name !== name) createKey.current = { name, key: crypto.randomUUID() };
    const r = await siteApi<{ playlist?: Choice }>("POST", "/api/playlists", { name, request_key: createKey.current.key });
    let made = !r.unreachable && r.ok && r.data.playlist?.id ? r.data.playlist : null;
    // Without an answer it may have been made: a playlist of that name that
    // was not there before is the one.
    if (!made && (r.unreachable || r.status >= 500)) {
      const listed = await siteApi<{ playlists?: Choice[] }>("GET", "/api/playlists");
      const known = new Set((playlists ?? []).map((p) => p.id));
      if (!listed.unreachable && listed.ok && Array.isArray(listed.data.playlists)) made = listed.data.playlists.find((p) => p.name === name && !known.has(p.id)) ?? null;
    }
    setCreating(false);
    if (!made) {
      setError(`Couldn't create the playlist. ${answerFailure(r, TRY_AGAIN)}`);
      return;
    }
    createKey.current = null;
    const playlist = made;
    setPlaylists((p) => [playlist, ...(p ?? [])]);
    setNewName("");
    setNaming(false);
    await addTo(playlist.id, playlist.name);
  };

  return (
    <Modal label="Add to playlist" onClose={onClose} sheet>
      <div className="mb-3 flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-lg font-semibold">Add to playlist</h2>
          <p className="truncate text-white/60">{trackTitle || "Untitled"}</p>
          {copying && <p className="text-white/60">Making your own encrypted copy…</p>}
          {error && (
            <p role="alert" className="text-red-400">
              {error}
            </p>
          )}
        </div>
        <button type="button" aria-label="Close" className="rounded p-1 text-white/60 hover:text-white" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="flex-1 overflow-y-auto">
        {playlists === null ? (
          <p className="py-4 text-center text-white/50">Loading…</p>
        ) : playlists.length === 0 && !naming ? (
          <p className="py-4 text-center text-white/50">No playlists yet.</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {playlists.map((p) => (
              <li key={p.id}>
                <button
                  type="button"
                  disabled={busy !== null || done !== null}
                  className="flex w-full items-center justify-between rounded-lg px-3 py-2 text-left hover:bg-white/5 disabled:cursor-default"
                  onClick={() => void addTo(p.id)}
                >
                  <span className="truncate">{p.name}</span>
                  {busy === p.id && <span aria-label="Adding" className="h-4 w-4 animate-spin rounded-full border-2 border-white/30 border-t-white" />}
                  {done === p.id && <span aria-label="Added">✓</span>}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="mt-3 border-t border-white/10 pt-3">
        {naming ? (
          <form
            className="flex gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              void create();
            }}
          >
            <input autoFocus className={field} placeholder="New playlist name" value={newName} onChange={(e) => setNewName(e.target.value)} />
            <button type="submit" className={primaryButton} disabled={creating || newName.trim() === ""}>
              {creating ? "…" : "Create"}
            </button>
          </form>
        ) : (
          <button type="button" className="w-full rounded-lg px-3 py-2 text-left text-white/80 hover:bg-white/5" onClick={() => setNaming(true)}>
            New playlist
          </button>
        )}
      </div>
    </Modal>
  );
}
