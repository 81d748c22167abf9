"use client";
// Creates a playlist, or changes the name, description and cover of one.
// Every step that fails keeps the dialog open with its message; a playlist
// already created by an earlier attempt is not created again, also when
// that attempt's answer was lost (the request carries a key, and a retry
// sends the same one). What a step stored stays shown when the dialog is
// closed after a later step failed. The stored description is written back
// only once it was read: a save before the read came back, or after it
// failed, leaves it as it is.

import { useEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { COVER_ACCEPT } from "@/lib/pictures";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { coverUrl } from "@/features/library/widgets/track-rules";
import { send, sendCover } from "./data";
import { editorCoverError } from "./logic";
import { Modal, field, primaryButton, quietButton } from "./Modal";

export type EditablePlaylist = { id: string; name: string; cover_art_path: string | null };
// `description` is absent when the dialog did not write it.
export type SavedPlaylist = { id: string; name: string; created_at?: string; cover_art_path: string | null; description?: string | null };
type DescriptionRead = "loading" | "loaded" | "failed";

export function PlaylistEditorDialog({ playlist, onClose, onSaved }: { playlist?: EditablePlaylist; onClose: () => void; onSaved: (p: SavedPlaylist) => void }) {
  const [name, setName] = useState(playlist?.name ?? "");
  const [description, setDescription] = useState("");
  const [descriptionRead, setDescriptionRead] = useState<DescriptionRead>(playlist ? "loading" : "loaded");
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [removeCover, setRemoveCover] = useState(false);
  const [currentCover, setCurrentCover] = useState<string | null>(playlist?.cover_art_path ?? null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const picker = useRef<HTMLInputElement>(null);
  // A playlist made by an attempt whose later step failed.
  const created = useRef<{ id: string; name: string; created_at: string } | null>(null);
  // The name and cover an attempt whose later step failed stored already.
  const stored = useRef<{ name: string } | null>(null);
  // The key of the create request, the same for every retry of one name.
  const createKey = useRef<{ name: string; key: string } | null>(null);

  const playlistId = playlist?.id;
  useEffect(() => {
    if (!playlistId) return;
    let live = true;
    setDescriptionRead("loading");
    getBackendClient()
      .from("playlists")
      .select("description")
      .eq("id", playlistId)
      .maybeSingle()
      .then(
        ({ data, error: e }) => {
          if (!live) return;
          if (e) {
            setDescriptionRead("failed");
            return;
          }
          if (typeof data?.description === "string" && data.description !== "") setDescription(data.description);
          setDescriptionRead("loaded");
        },
        () => {
          if (live) setDescriptionRead("failed");
        },
      );
    return () => {
      live = false;
    };
  }, [playlistId]);

  useEffect(() => {
    if (!preview) return;
    return () => URL.revokeObjectURL(preview);
  }, [preview]);

  const close = () => {
    // A playlist that exists already is shown, even when a later step failed,
    // and so is what an earlier step changed.
    if (created.current) onSaved({ ...created.current, cover_art_path: currentCover, description: null });
    else if (playlist && (stored.current || currentCover !== playlist.cover_art_path)) {
      onSaved({ id: playlist.id, name: stored.current?.name ?? playlist.name, cover_art_path: currentCover });
    }
    onClose();
  };

  const choose = (f: File | undefined) => {
    if (picker.current) picker.current.value = "";
    if (!f) return;
    const problem = editorCoverError(f);
    if (problem) {
      setError(problem);
      return;
    }
    setError(null);
    setFile(f);
    setRemoveCover(false);
    setPreview(URL.createObjectURL(f));
  };

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    setError(null);
    setSaving(true);
    try {
      let id = playlist?.id ?? created.current?.id;
      const before = stored.current?.name ?? created.current?.name ?? playlist?.name;
      let createdAt = created.current?.created_at;
      if (id && trimmed !== before) {
        const r = await send("PATCH", `/api/playlists/${encodeURIComponent(id)}`, { name: trimmed }, "Couldn't rename the playlist.");
        if (!r.ok) throw new Error(r.error);
        if (created.current) created.current.name = trimmed;
        else stored.current = { name: trimmed };
      }
      if (!id) {
        if (createKey.current?.name !== trimmed) createKey.current = { name: trimmed, key: crypto.randomUUID() };
        const r = await send<{ playlist?: { id: string; created_at?: string } }>(
          "POST",
          "/api/playlists",
          { name: trimmed, request_key: createKey.current.key },
          "Couldn't create the playlist.",
          "Couldn't create the playlist. Check your connection and try again.",
        );
        if (!r.ok) throw new Error(r.error);
        if (!r.data.playlist?.id) throw new Error("Couldn't create the playlist.");
        id = r.data.playlist.id;
        createdAt = r.data.playlist.created_at ?? new Date().toISOString();
        created.current = { id, name: trimmed, created_at: createdAt };
      }
      let cover = currentCover;
      if (file) {
        const r = await sendCover(id, file, "Couldn't upload the cover.");
        if (!r.ok) throw new Error(r.error);
        cover = r.data.cover_art_path ?? null;
        setCurrentCover(cover);
        setFile(null);
      } else if (removeCover && cover) {
        const r = await send("DELETE", `/api/playlists/${encodeURIComponent(id)}/cover`, undefined, "Couldn't remove the cover.");
        if (!r.ok) throw new Error(r.error);
        cover = null;
        setCurrentCover(null);
        setRemoveCover(false);
      }
      const text = description.trim();
      const writeDescription = descriptionRead === "loaded" && (playlist !== undefined || text !== "");
      if (writeDescription) {
        const { error: e } = await getBackendClient().from("playlists").update({ description: text === "" ? null : text }).eq("id", id);
        // The client's own message is the browser's or the server's, not the user's.
        if (e) throw new Error("Couldn't save the description. Please try again.");
      }
      created.current = null;
      stored.current = null;
      onSaved({
        id,
        name: trimmed,
        ...(playlist ? {} : { created_at: createdAt }),
        cover_art_path: cover,
        ...(writeDescription || !playlist ? { description: text === "" ? null : text } : {}),
      });
      onClose();
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Something went wrong.");
    } finally {
      setSaving(false);
    }
  };

  const shown = preview ?? (removeCover ? null : coverUrl(currentCover));
  return (
    <Modal label={playlist ? "Edit playlist" : "New playlist"} onClose={close}>
      <form
        className="flex flex-col gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h2 className="text-lg font-semibold">{playlist ? "Edit playlist" : "New playlist"}</h2>
        <div className="flex items-start gap-4">
          <div className="flex flex-col items-center gap-1">
            <button
              type="button"
              aria-label="Choose cover art"
              className="group relative h-28 w-28 overflow-hidden rounded-xl"
              onClick={() => picker.current?.click()}
            >
              {shown ? <img src={shown} alt="" className="h-full w-full object-cover" /> : <DefaultCover playlist />}
              <span className="absolute inset-0 hidden items-center justify-center bg-black/50 text-xs group-hover:flex">{shown ? "Change" : "Add cover"}</span>
            </button>
            {shown && (
              <button
                type="button"
                className="text-xs text-white/60 hover:text-white"
                onClick={() => {
                  setRemoveCover(true);
                  setFile(null);
                  setPreview(null);
                }}
              >
                Remove cover
              </button>
            )}
            <input ref={picker} type="file" accept={COVER_ACCEPT} className="hidden" data-testid="cover-picker" onChange={(e) => choose(e.target.files?.[0])} />
          </div>
          <div className="flex flex-1 flex-col gap-3">
            <label className="flex flex-col gap-1">
              <span className="text-xs text-white/60">Name</span>
              <input autoFocus className={field} placeholder="My playlist" maxLength={100} value={name} onChange={(e) => setName(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1">
              <span className="text-xs text-white/60">Description</span>
              <textarea
                className={field}
                placeholder="Optional"
                rows={3}
                maxLength={300}
                value={description}
                disabled={descriptionRead !== "loaded"}
                aria-busy={descriptionRead === "loading"}
                onChange={(e) => setDescription(e.target.value)}
              />
            </label>
            {descriptionRead === "failed" && (
              <p role="alert" className="text-xs text-red-400">
                Couldn&apos;t load the description. Saving leaves it as it is.
              </p>
            )}
          </div>
        </div>
        {error && (
          <p role="alert" className="text-red-400">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          <button type="button" className={quietButton} onClick={close}>
            Cancel
          </button>
          <button type="submit" className={primaryButton} disabled={saving || name.trim() === ""}>
            {saving ? "Saving…" : playlist ? "Save" : "Create"}
          </button>
        </div>
      </form>
    </Modal>
  );
}
