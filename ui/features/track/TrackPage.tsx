"use client";
// /track?id=<id>: edits one of the user's tracks (texts, cover, versions of
// a plain track's file), downloads its playable file, deletes it, and lists
// listeners' comments.

import { useCallback, useEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { COVER_TYPE_REFUSED, coverTypeTaken } from "@/lib/pictures";
import { useAppRouter, useSearchParams } from "@/lib/router";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { siteApi, errorText } from "@/features/sharing/api";
import { answerFailure, plainFailure } from "@/lib/plain-failure";
import { Cover } from "@/features/library/Cover";
import { LibraryIcon, Spinner } from "@/features/library/icons";
import { formatDuration, formatFileSize } from "@/features/library/widgets/format";
import { coverUrl, isEncryptedTrack, webPlayablePath } from "@/features/library/widgets/track-rules";
import { TrackFeedback } from "./TrackFeedback";
import { saveBlob } from "./save-blob";
import {
  bpmInput,
  coverObjectPath,
  downloadFileName,
  encryptedNotice,
  extensionOf,
  initialFields,
  saveBody,
  TRACK_COLUMNS,
  versionDetails,
  versionFacts,
  versionObjectPath,
  yearInput,
  type Fields,
  type ParsedAudio,
  type TrackRow,
  type Version,
} from "./track";

type Loaded = { row: TrackRow | null; failed: boolean };

export const NO_TRACK = "This track doesn't exist or you don't have access.";
const VERSIONS_FAILED = "Couldn't load the versions. Check your connection and try again.";
const TRY_AGAIN = "Check your connection and try again.";

export function TrackPage() {
  const id = useSearchParams()?.get("id") ?? "";
  const loaded = useCachedQuery<Loaded>(
    "track",
    async (client, user) => {
      const { data, error } = await client.from("tracks").select(TRACK_COLUMNS).eq("id", id).eq("user_id", user.id).maybeSingle();
      return { row: (data as TrackRow | null) ?? null, failed: Boolean(error) };
    },
    [id],
  );

  let body;
  if (!id) body = <p className="text-white/60">{NO_TRACK}</p>;
  else if (!loaded) body = <div aria-label="Loading" className="h-48 animate-pulse rounded-2xl bg-white/5" />;
  else if (loaded.failed) body = <LoadErrorView what="this track" />;
  else if (!loaded.row) body = <p className="text-white/60">{NO_TRACK}</p>;
  else
    body = (
      <>
        <TrackEditor key={id} row={loaded.row} />
        <TrackFeedback key={id} trackId={id} />
      </>
    );

  return (
    <main className="mx-auto max-w-3xl space-y-6 px-6 py-8 text-white">
      <AppLink href="/tracks" className="text-sm text-white/60 hover:text-white">
        ← My tracks
      </AppLink>
      {body}
    </main>
  );
}

const FIELD = "w-full rounded-lg border border-white/15 bg-white/5 px-3 py-2 text-white placeholder:text-white/30 focus:border-white/40 focus:outline-none";
const BUTTON = "rounded-lg px-3 py-2 text-sm font-medium disabled:cursor-default disabled:opacity-50";

async function readAudioTags(file: File): Promise<ParsedAudio> {
  try {
    const { parseBlob } = await import("music-metadata");
    const meta = await parseBlob(file, { duration: true, skipCovers: true });
    return { container: meta.format.container, duration: meta.format.duration, bitrate: meta.format.bitrate };
  } catch {
    return null;
  }
}

function TrackEditor({ row }: { row: TrackRow }) {
  const router = useAppRouter();
  const client = getBackendClient();
  const encrypted = isEncryptedTrack(row);
  const playable = webPlayablePath(row);
  const [fields, setFields] = useState<Fields>(() => initialFields(row));
  const [preview, setPreview] = useState<string | null>(() => coverUrl(row.cover_art_path));
  const [coverPath, setCoverPath] = useState<string | null>(row.cover_art_path);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [coverBusy, setCoverBusy] = useState<"uploading" | "removing" | null>(null);
  const [versions, setVersions] = useState<Version[]>([]);
  const [versionsLoading, setVersionsLoading] = useState(true);
  const [versionsFailed, setVersionsFailed] = useState(false);
  const [versionUploading, setVersionUploading] = useState(false);
  const [activating, setActivating] = useState<string | null>(null);
  const coverInput = useRef<HTMLInputElement>(null);
  const versionInput = useRef<HTMLInputElement>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);
  // The editor has one error line, above the fields: a failure of the
  // version list below is brought into view.
  const errorLine = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (error) errorLine.current?.scrollIntoView({ block: "center" });
  }, [error]);

  const api = `/api/tracks/${row.id}`;

  const loadVersions = useCallback(async () => {
    setVersionsLoading(true);
    const r = await siteApi<{ versions?: Version[] }>("GET", `${api}/versions`);
    const loaded = !r.unreachable && r.ok && Array.isArray(r.data.versions);
    if (loaded) setVersions(r.data.versions!);
    setVersionsFailed(!loaded);
    setVersionsLoading(false);
  }, [api]);
  useEffect(() => {
    void loadVersions();
  }, [loadVersions]);

  const set = (key: keyof Fields, value: string) => setFields((f) => ({ ...f, [key]: value }));

  // The row as the backend holds it after a write whose answer did not
  // come: undefined when it cannot be read, null when it is gone.
  const heldRow = async (): Promise<{ cover_art_path: string | null; storage_path: string } | null | undefined> => {
    const { data, error } = await client.from("tracks").select("cover_art_path, storage_path").eq("id", row.id).maybeSingle();
    return error ? undefined : ((data as { cover_art_path: string | null; storage_path: string } | null) ?? null);
  };

  const save = async () => {
    setError(null);
    setSaved(false);
    setSaving(true);
    const r = await siteApi("PATCH", api, saveBody(fields, coverPath, coverPath !== row.cover_art_path));
    setSaving(false);
    if (r.unreachable || !r.ok) {
      setError(r.unreachable ? "Couldn't reach Sonvex. Check your connection." : errorText(r.data, "Couldn't save the changes."));
      return;
    }
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), 2000);
    router.refresh();
  };

  // The new picture is stored as a new object, and the old one goes only
  // once the track names the new one: a failure leaves the cover as it was.
  const changeCover = async (file: File) => {
    // Another picture chosen with the picker showing all files.
    if (!coverTypeTaken(file.type)) {
      setError(COVER_TYPE_REFUSED);
      return;
    }
    const previous = { preview, path: coverPath };
    const { data } = await client.auth.getUser();
    if (!data.user) return;
    const local = URL.createObjectURL(file);
    setPreview(local);
    setError(null);
    setCoverBusy("uploading");
    const path = coverObjectPath(data.user.id, row.id, file.name, crypto.randomUUID());
    const giveUp = async (text: string) => {
      // An upload whose answer was lost may have stored the picture.
      await client.storage.from("covers").remove([path]).catch(() => {});
      setError(text);
      setPreview(previous.preview);
    };
    try {
      const up = await client.storage.from("covers").upload(path, file, { upsert: false, contentType: file.type || undefined });
      if (up.error) return await giveUp(`Cover upload failed: ${plainFailure(up.error, TRY_AGAIN)}`);
      const r = await siteApi("PATCH", api, { cover_art_path: path });
      if (r.unreachable || !r.ok) {
        const held = await heldRow();
        if (held === undefined) {
          // Neither answer came: the page shows what the backend holds
          // once it can be read.
          setError("Couldn't tell whether the cover was changed. Check your connection, then reload the page.");
          setPreview(previous.preview);
          router.refresh();
          return;
        }
        if (held?.cover_art_path !== path) return await giveUp(`Cover upload failed: ${answerFailure(r, TRY_AGAIN)}`);
      }
      if (previous.path && previous.path !== path) void client.storage.from("covers").remove([previous.path]);
      setCoverPath(path);
      router.refresh();
    } finally {
      setCoverBusy(null);
    }
  };

  // The track lets go of the picture before the picture goes: a refused
  // change leaves both as they were, and the row never names a missing file.
  // The site removes the picture with the change; the page's removal is
  // for a picture the site left.
  const removeCover = async () => {
    if (!window.confirm("Remove the cover art?")) return;
    setError(null);
    setCoverBusy("removing");
    try {
      const r = await siteApi("PATCH", api, { cover_art_path: null });
      if (r.unreachable || !r.ok) {
        const held = await heldRow();
        if (held === undefined || (held && held.cover_art_path !== null)) {
          setError(
            held === undefined
              ? "Couldn't tell whether the cover was removed. Check your connection, then reload the page."
              : `Couldn't remove the cover: ${r.unreachable ? "Couldn't reach Sonvex. Check your connection." : answerFailure(r, "Please try again.")}`,
          );
          return;
        }
      }
      if (coverPath) await client.storage.from("covers").remove([coverPath]).catch(() => {});
      setPreview(null);
      setCoverPath(null);
      router.refresh();
    } finally {
      setCoverBusy(null);
    }
  };

  const remove = async () => {
    if (!window.confirm(`Delete "${row.title || "this track"}"? This cannot be undone.`)) return;
    setDeleting(true);
    const r = await siteApi("DELETE", api);
    // A delete whose answer was lost may have happened: the row tells.
    if ((r.unreachable || !r.ok) && (await heldRow()) !== null) {
      setError(r.unreachable ? "Couldn't reach Sonvex. Check your connection." : answerFailure(r, "Couldn't delete the track. Please try again."));
      setDeleting(false);
      return;
    }
    router.push("/tracks");
    router.refresh();
  };

  const download = async () => {
    setError(null);
    setDownloading(true);
    try {
      await siteApi("PATCH", api, saveBody(fields, coverPath, coverPath !== null));
      let r: Response;
      try {
        r = await fetch(`${api}/download`);
      } catch {
        setError("Download failed");
        return;
      }
      if (!r.ok) {
        let message = "Download failed";
        try {
          const data: unknown = await r.json();
          if (data && typeof data === "object" && typeof (data as { error?: unknown }).error === "string") message = (data as { error: string }).error;
        } catch {
          // not JSON
        }
        setError(message);
        return;
      }
      saveBlob(await r.blob(), downloadFileName(row, fields.title));
    } finally {
      setDownloading(false);
    }
  };

  const uploadVersion = async (file: File) => {
    setError(null);
    const { data } = await client.auth.getUser();
    if (!data.user) return;
    setVersionUploading(true);
    const path = versionObjectPath(data.user.id, row.id, file.name, Date.now());
    // The file goes again when no version names it: an unanswered upload
    // may have stored it.
    const dropFile = () => client.storage.from("tracks").remove([path]).catch(() => {});
    try {
      const ext = extensionOf(file.name, "mp3");
      const up = await client.storage.from("tracks").upload(path, file, { upsert: false, contentType: file.type || undefined });
      if (up.error) {
        await dropFile();
        setError(`Upload failed: ${plainFailure(up.error, TRY_AGAIN)}`);
        return;
      }
      const facts = versionFacts(await readAudioTags(file), ext);
      const r = await siteApi("POST", `${api}/versions`, {
        storage_path: path,
        file_size: file.size,
        format: facts.format,
        duration: facts.duration,
        bitrate: facts.bitrate,
        original_filename: file.name,
      });
      if (versionInput.current) versionInput.current.value = "";
      if (r.unreachable || !r.ok) {
        // A new version becomes the track's file: the row tells whether it
        // was made.
        const held = await heldRow();
        if (held === undefined) {
          setError("Couldn't tell whether the version was saved. Check your connection, then reload the page.");
          return;
        }
        if (held?.storage_path !== path) {
          await dropFile();
          setError(answerFailure(r, "Failed to save version"));
          await loadVersions();
          return;
        }
      }
      await loadVersions();
      router.refresh();
    } finally {
      setVersionUploading(false);
    }
  };

  const activate = async (v: Version) => {
    setActivating(v.id);
    setError(null);
    const r = await siteApi("POST", `${api}/versions/${v.id}/activate`);
    setActivating(null);
    if (r.unreachable || !r.ok) {
      // What the backend holds is shown: an unanswered change may have been made.
      const listed = await siteApi<{ versions?: Version[] }>("GET", `${api}/versions`);
      const now = !listed.unreachable && listed.ok && Array.isArray(listed.data.versions) ? listed.data.versions : null;
      if (now) setVersions(now);
      if (!now?.find((x) => x.id === v.id)?.is_active) {
        setError(
          now
            ? `Couldn't make v${v.version_number} the active version: ${answerFailure(r, TRY_AGAIN)}`
            : `Couldn't tell whether v${v.version_number} is the active version. Check your connection, then reload the page.`,
        );
        return;
      }
    }
    await loadVersions();
    router.refresh();
  };

  const notice = encryptedNotice(row);
  const facts = [
    (row.format ?? "").toUpperCase(),
    row.bitrate ? `${row.bitrate} kbps` : "",
    formatDuration(row.duration),
    row.bpm ? `${row.bpm} BPM` : "",
    formatFileSize(row.file_size),
    row.created_at ? new Date(row.created_at).toLocaleDateString() : "",
  ].filter((s) => s !== "");

  return (
    <section aria-label="Track editor" className="max-w-lg space-y-5">
      {notice && (
        <p className="flex gap-2 rounded-xl border border-white/10 bg-white/5 p-3 text-sm text-white/80">
          <LibraryIcon name="lock" className="mt-0.5 h-4 w-4 shrink-0" />
          <span>{notice}</span>
        </p>
      )}

      <div className="flex items-center gap-4">
        <button
          type="button"
          aria-label="Change cover"
          className="group relative h-24 w-24 shrink-0 overflow-hidden rounded-xl"
          onClick={() => coverInput.current?.click()}
        >
          <Cover url={preview} />
          <span
            className={`absolute inset-0 flex items-center justify-center bg-black/50 transition ${coverBusy === "uploading" ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}
          >
            {coverBusy === "uploading" ? <Spinner className="h-6 w-6" /> : <LibraryIcon name="upload" className="h-6 w-6" />}
          </span>
        </button>
        <input
          ref={coverInput}
          type="file"
          accept="image/jpeg,image/png,image/webp"
          className="hidden"
          data-testid="cover-input"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (file) void changeCover(file);
          }}
        />
        <div className="min-w-0">
          <h1 className="truncate text-2xl font-bold">{row.title || "Untitled"}</h1>
          <p className="truncate text-white/60">{row.artist || "Unknown artist"}</p>
          <p className="mt-1 text-xs text-white/40">Click cover to change</p>
          {preview && (
            <button type="button" className="mt-1 text-xs text-red-300 hover:text-red-200" disabled={coverBusy !== null} onClick={() => void removeCover()}>
              {coverBusy === "removing" ? "Removing…" : "Remove cover"}
            </button>
          )}
        </div>
      </div>

      <p className="flex flex-wrap gap-x-3 gap-y-1 text-xs text-white/50" aria-label="Track facts">
        {facts.map((f) => (
          <span key={f}>{f}</span>
        ))}
        {row.is_public && <span className="text-green-400">Public</span>}
      </p>

      {error && (
        <p ref={errorLine} role="alert" className="rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-300">
          {error}
        </p>
      )}

      <div className="space-y-3">
        <label className="block text-sm">
          <span className="mb-1 block text-white/60">Title</span>
          <input className={FIELD} placeholder="Track title" value={fields.title} onChange={(e) => set("title", e.target.value)} />
        </label>
        <div className="grid grid-cols-2 gap-3">
          <label className="block text-sm">
            <span className="mb-1 block text-white/60">Artist</span>
            <input className={FIELD} placeholder="Artist name" value={fields.artist} onChange={(e) => set("artist", e.target.value)} />
          </label>
          <label className="block text-sm">
            <span className="mb-1 block text-white/60">Album</span>
            <input className={FIELD} placeholder="Album name" value={fields.album} onChange={(e) => set("album", e.target.value)} />
          </label>
          <label className="block text-sm">
            <span className="mb-1 block text-white/60">Year</span>
            <input className={FIELD} placeholder="2024" inputMode="numeric" value={fields.year} onChange={(e) => set("year", yearInput(e.target.value))} />
          </label>
          <label className="block text-sm">
            <span className="mb-1 block text-white/60">BPM</span>
            <input className={FIELD} placeholder="120" inputMode="numeric" value={fields.bpm} onChange={(e) => set("bpm", bpmInput(e.target.value))} />
          </label>
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={`${BUTTON} bg-white text-black`} disabled={saving} onClick={() => void save()}>
          {saving ? "Saving…" : saved ? "Saved ✓" : "Save changes"}
        </button>
        {playable ? (
          <button type="button" className={`${BUTTON} border border-white/15`} disabled={downloading} onClick={() => void download()}>
            {downloading ? "Preparing…" : "Download file"}
          </button>
        ) : (
          <span className="flex items-center gap-1 px-3 py-2 text-sm text-white/40">
            <LibraryIcon name="lock" className="h-4 w-4" />
            Open in iOS to download
          </span>
        )}
        <button type="button" className={`${BUTTON} ml-auto text-red-300 hover:bg-red-500/10`} disabled={deleting} onClick={() => void remove()}>
          {deleting ? "Deleting…" : "Delete"}
        </button>
      </div>

      <div className="space-y-3 border-t border-white/10 pt-5">
        <div className="flex items-center justify-between gap-3">
          <h2 className="font-semibold">Version history</h2>
          {encrypted ? (
            <span className="text-xs text-white/40">New versions of encrypted tracks are uploaded from iOS</span>
          ) : (
            <>
              <button
                type="button"
                className={`${BUTTON} flex items-center gap-2 border border-white/15`}
                disabled={versionUploading}
                onClick={() => versionInput.current?.click()}
              >
                {versionUploading ? (
                  <>
                    <Spinner /> Uploading…
                  </>
                ) : (
                  "Upload new version"
                )}
              </button>
              <input
                ref={versionInput}
                type="file"
                accept=".mp3,.wav,.m4a,.flac,audio/*"
                className="hidden"
                data-testid="version-input"
                onChange={(e) => {
                  const file = e.target.files?.[0];
                  if (file) void uploadVersion(file);
                }}
              />
            </>
          )}
        </div>
        {!versionsLoading && versionsFailed && <p className="text-sm text-red-400">{VERSIONS_FAILED}</p>}
        {versionsLoading ? (
          <p className="text-sm text-white/50">Loading…</p>
        ) : versions.length === 0 ? (
          !versionsFailed && <p className="text-sm text-white/50">No versions yet. Upload a new file above to start tracking versions.</p>
        ) : (
          <ul className="space-y-2" aria-label="Versions">
            {versions.map((v) => (
              <li key={v.id} className="flex items-center justify-between gap-3 rounded-lg bg-white/5 px-3 py-2 text-sm">
                <div className="min-w-0">
                  <p className="font-medium">
                    v{v.version_number}
                    {v.is_active && <span className="ml-2 rounded bg-green-500/20 px-1.5 py-0.5 text-xs text-green-300">Active</span>}
                  </p>
                  <p className="truncate text-xs text-white/50">{versionDetails(v)}</p>
                </div>
                {!v.is_active && (
                  <button type="button" className={`${BUTTON} border border-white/15 text-xs`} disabled={activating !== null} onClick={() => void activate(v)}>
                    {activating === v.id ? "Setting…" : "Set active"}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}
