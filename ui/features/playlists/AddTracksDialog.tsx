"use client";
// "Add tracks": several of the user's tracks chosen from a searchable list
// and added to one playlist in one request, in the order they were chosen.

import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { coverUrl } from "@/features/library/widgets/track-rules";
import { send } from "./data";
import { matchingTracks, type OfferedTrack } from "./logic";
import { Modal, field, primaryButton } from "./Modal";

export function AddTracksDialog({ playlistId, onClose, onAdded }: { playlistId: string; onClose: () => void; onAdded: () => void }) {
  const [tracks, setTracks] = useState<OfferedTrack[] | null>(null);
  const [present, setPresent] = useState<Set<string>>(new Set());
  const [chosen, setChosen] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  useEffect(() => {
    let live = true;
    const client = getBackendClient();
    void Promise.all([
      client.from("tracks").select("id, title, artist, cover_art_path").order("created_at", { ascending: false }),
      client.from("playlist_tracks").select("track_id").eq("playlist_id", playlistId),
    ]).then(([offered, inside]) => {
      if (!live) return;
      if (offered.error || inside.error) setError((offered.error ?? inside.error)!.message || "Couldn't load your tracks.");
      setTracks((offered.data ?? []) as OfferedTrack[]);
      setPresent(new Set((inside.data ?? []).map((r) => r.track_id as string)));
    });
    return () => {
      live = false;
    };
  }, [playlistId]);

  const toggle = (id: string) => setChosen((c) => (c.includes(id) ? c.filter((x) => x !== id) : [...c, id]));

  const add = async () => {
    if (chosen.length === 0) return;
    setAdding(true);
    setError(null);
    const r = await send("POST", `/api/playlists/${encodeURIComponent(playlistId)}/tracks`, { track_ids: chosen }, "Couldn't add tracks. Please try again.", "Couldn't add tracks. Check your connection and try again.");
    setAdding(false);
    if (!r.ok) {
      setError(r.error);
      return;
    }
    onAdded();
    onClose();
  };

  const shown = tracks ? matchingTracks(tracks, search) : [];
  return (
    <Modal label="Add tracks" onClose={onClose} className="w-[480px]">
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-lg font-semibold">Add tracks</h2>
        <button type="button" aria-label="Close" className="rounded p-1 text-white/60 hover:text-white" onClick={onClose}>
          ✕
        </button>
      </div>
      <input autoFocus className={field} placeholder="Search by title or artist…" value={search} onChange={(e) => setSearch(e.target.value)} />
      <ul className="my-3 min-h-24 flex-1 overflow-y-auto" aria-label="Tracks">
        {tracks === null ? (
          <li className="py-6 text-center text-white/50">Loading…</li>
        ) : shown.length === 0 ? (
          <li className="py-6 text-center text-white/50">No tracks found.</li>
        ) : (
          shown.map((t) => {
            const inside = present.has(t.id);
            const on = chosen.includes(t.id);
            const cover = coverUrl(t.cover_art_path);
            return (
              <li key={t.id}>
                <button
                  type="button"
                  disabled={inside}
                  aria-pressed={on}
                  className={`flex w-full items-center gap-3 rounded-lg px-2 py-1.5 text-left hover:bg-white/5 ${inside ? "opacity-40" : ""}`}
                  onClick={() => toggle(t.id)}
                >
                  <span className="h-9 w-9 shrink-0 overflow-hidden rounded">{cover ? <img src={cover} alt="" className="h-full w-full object-cover" /> : <DefaultCover />}</span>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate">{t.title || "Untitled"}</span>
                    <span className="block truncate text-xs text-white/50">{t.artist || "Unknown artist"}</span>
                  </span>
                  <span
                    aria-hidden="true"
                    className={`flex h-5 w-5 items-center justify-center rounded-full border ${inside ? "border-white/30 text-white/50" : on ? "border-white bg-white text-black" : "border-white/30"}`}
                  >
                    {(inside || on) && "✓"}
                  </span>
                </button>
              </li>
            );
          })
        )}
      </ul>
      <div className="flex items-center justify-between gap-3">
        {error ? (
          <span role="alert" className="text-red-400">
            {error}
          </span>
        ) : (
          <span className="text-white/60">{chosen.length > 0 ? `${chosen.length} selected` : "Select tracks to add"}</span>
        )}
        <button type="button" className={primaryButton} disabled={chosen.length === 0 || adding} onClick={() => void add()}>
          {adding ? "Adding…" : chosen.length > 0 ? `Add ${chosen.length}` : "Add"}
        </button>
      </div>
    </Modal>
  );
}
