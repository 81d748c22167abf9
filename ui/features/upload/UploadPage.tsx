"use client";
// The upload page: files chosen or dropped become items whose tags are read
// at once; "Upload" sends the pending ones one after the other.

import { useCallback, useEffect, useId, useRef, useState, type DragEvent } from "react";
import { AppLink } from "@/lib/components/AppLink";
import { getBackendClient } from "@/lib/backend/client";
import { useAppRouter } from "@/lib/router";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { useUserId } from "@/features/library/use-user-id";
import { KeySetupLink, useKeyStatus } from "@/features/keys/KeySetupNote";
import { offersKeySetup, UPLOAD_WITHOUT_KEY } from "@/features/keys/setup-offer";
import { isNativeShell } from "@/lib/native";
import { readTrackMetadata } from "./metadata";
import { settleLeftover, uploadTrack, UploadFailure } from "./upload";
import {
  ACCEPT,
  allFinished,
  buttonLabel,
  isAcceptedFile,
  isEditable,
  itemLine,
  newItem,
  queueWaveform,
  runFinished,
  summaryText,
  WAVEFORM_LIMIT_BYTES,
  withTags,
  withTyped,
  type UploadItem,
} from "./upload-page";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function UploadPage() {
  const router = useAppRouter();
  const instance = useId();
  const keyStatus = useKeyStatus(useUserId());
  const [items, setItems] = useState<UploadItem[]>([]);
  const itemsRef = useRef<UploadItem[]>([]);
  const [busy, setBusy] = useState(false);
  const [successes, setSuccesses] = useState(0);
  const [dragging, setDragging] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const added = useRef(0);

  const update = useCallback((change: (list: UploadItem[]) => UploadItem[]) => {
    itemsRef.current = change(itemsRef.current);
    setItems(itemsRef.current);
  }, []);
  const patch = useCallback((id: string, p: Partial<UploadItem>) => update((list) => list.map((i) => (i.id === id ? { ...i, ...p } : i))), [update]);

  useEffect(
    () => () => {
      for (const i of itemsRef.current) if (i.coverPreview) URL.revokeObjectURL(i.coverPreview);
    },
    [],
  );

  const addFiles = (files: FileList | File[] | null) => {
    const kept = [...(files ?? [])].filter(isAcceptedFile).map((f) => newItem(f, instance, ++added.current));
    if (kept.length === 0) return;
    update((list) => [...list, ...kept]);
    for (const item of kept) {
      void readTrackMetadata(item.file).then((read) => update((list) => list.map((i) => (i.id === item.id ? withTags(i, read) : i))));
    }
  };

  // `only`: the items to send (a retry sends its own item alone); else
  // every pending one.
  const upload = async (only?: string[]) => {
    const run = itemsRef.current.filter((i) => (only ? only.includes(i.id) : i.status === "pending")).map((i) => i.id);
    if (run.length === 0) return;
    setBusy(true);
    const { data } = await getBackendClient().auth.getSession();
    const userId = data.session?.user.id;
    if (!userId) {
      setBusy(false);
      router.push("/sign-in");
      return;
    }
    let ok = 0;
    for (const id of run) {
      const item = itemsRef.current.find((i) => i.id === id);
      if (!item || (item.status !== "pending" && item.status !== "error")) continue;
      patch(id, { status: "uploading", error: null, coverFailed: false });
      try {
        const result = await uploadTrack({
          file: item.file,
          userId,
          meta: item.meta,
          info: item.info ?? { duration: 0, bitrate: 0, format: "", bpm: null },
          cover: item.cover,
          leftover: item.leftover,
        });
        ok++;
        setSuccesses((n) => n + 1);
        patch(id, { status: "done", leftover: null });
        if (result.stored.shareWaveform && item.file.size <= WAVEFORM_LIMIT_BYTES) queueWaveform(result.trackId, item.file);
      } catch (e) {
        const failure = e instanceof UploadFailure ? e : null;
        // A failure that settled nothing keeps what the earlier attempt left.
        patch(id, { status: "error", error: message(e), leftover: failure ? failure.leftover : item.leftover, coverFailed: failure?.coverFailed ?? false });
      }
    }
    setBusy(false);
    if (runFinished(itemsRef.current, ok)) {
      window.setTimeout(() => {
        router.push("/tracks");
        router.refresh();
      }, 800);
    }
  };

  const retry = (id: string) => void upload([id]);
  const withoutCover = (id: string) => {
    const item = itemsRef.current.find((i) => i.id === id);
    if (item?.coverPreview) URL.revokeObjectURL(item.coverPreview);
    patch(id, { cover: null, coverPreview: null });
    void upload([id]);
  };
  // What a failed attempt left goes with its item, unless its track turns
  // out to be in the library after all.
  const removeItem = (id: string) => {
    const item = itemsRef.current.find((i) => i.id === id);
    if (item?.leftover) void settleLeftover(item.leftover).catch(() => {});
    if (item?.coverPreview) URL.revokeObjectURL(item.coverPreview);
    update((list) => list.filter((i) => i.id !== id));
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    if (!busy) addFiles(e.dataTransfer.files);
  };

  const pending = items.filter((i) => i.status === "pending").length;
  const finished = allFinished(items);

  return (
    <main className="mx-auto max-w-3xl px-6 py-8">
      <header className="mb-8 flex items-center justify-between">
        <AppLink href="/tracks" className="text-lg font-semibold tracking-tight">
          Sonvex
        </AppLink>
        <AppLink href="/tracks" className="text-sm text-white/60 hover:text-white">
          ← My tracks
        </AppLink>
      </header>
      <h1 className="text-2xl font-semibold">Upload tracks</h1>
      <p className="mt-1 text-sm text-white/50">MP3, WAV, M4A, or FLAC · up to 500 MB each · drop multiple files at once</p>
      {offersKeySetup(keyStatus, isNativeShell()) && (
        <p role="note" className="mt-4 rounded-xl border border-amber-400/30 bg-amber-400/10 px-4 py-3 text-sm text-amber-100">
          {UPLOAD_WITHOUT_KEY} <KeySetupLink />
        </p>
      )}

      <div
        role="button"
        tabIndex={busy ? -1 : 0}
        aria-disabled={busy}
        data-testid="drop-area"
        onClick={() => !busy && input.current?.click()}
        onKeyDown={(e) => {
          if (!busy && (e.key === "Enter" || e.key === " ")) input.current?.click();
        }}
        onDragOver={(e) => {
          e.preventDefault();
          if (!busy) setDragging(true);
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={onDrop}
        className={`mt-6 flex cursor-pointer flex-col items-center justify-center rounded-2xl border-2 border-dashed px-6 py-12 text-center transition ${
          dragging ? "border-white/60 bg-white/10" : "border-white/15 hover:border-white/30"
        } ${busy ? "pointer-events-none opacity-40" : ""}`}
      >
        <span className="text-4xl text-white/40">♪</span>
        <p className="mt-3 font-medium">{items.length > 0 ? "Drop more files to add them" : "Drop files here"}</p>
        <p className="mt-1 text-sm text-white/40">or click to browse · multiple files supported</p>
        <input
          ref={input}
          type="file"
          accept={ACCEPT}
          multiple
          hidden
          data-testid="file-input"
          onChange={(e) => {
            addFiles(e.target.files);
            e.target.value = "";
          }}
        />
      </div>

      {items.length > 0 && (
        <ul className="mt-6 space-y-2">
          {items.map((item) => {
            const editable = isEditable(item);
            return (
              <li key={item.id} data-testid="upload-item" className="rounded-xl bg-white/5 p-3">
                <div className="flex items-center gap-3">
                  <div className="h-12 w-12 shrink-0 overflow-hidden rounded-md">
                    {item.coverPreview ? <img src={item.coverPreview} alt="" className="h-full w-full object-cover" /> : <DefaultCover />}
                  </div>
                  <div className="min-w-0 flex-1">
                    <input
                      value={item.meta.title}
                      placeholder="Title"
                      disabled={!editable}
                      onChange={(e) => update((list) => list.map((i) => (i.id === item.id ? withTyped(i, "title", e.target.value) : i)))}
                      className="w-full bg-transparent text-sm font-medium outline-none"
                    />
                    <input
                      value={item.meta.artist}
                      placeholder="Artist"
                      disabled={!editable}
                      onChange={(e) => update((list) => list.map((i) => (i.id === item.id ? withTyped(i, "artist", e.target.value) : i)))}
                      className="w-full bg-transparent text-xs text-white/60 outline-none"
                    />
                    <p className="text-xs text-white/40">{itemLine(item)}</p>
                  </div>
                  <div className="shrink-0 text-sm">
                    {item.status === "pending" && !busy && (
                      <button type="button" onClick={() => removeItem(item.id)} className="text-white/50 hover:text-white">
                        Remove
                      </button>
                    )}
                    {item.status === "uploading" && (
                      <span role="status" aria-label="Uploading" className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-white/20 border-t-white" />
                    )}
                    {item.status === "done" && (
                      <span aria-label="Uploaded" className="text-green-400">
                        ✓
                      </span>
                    )}
                    {item.status === "error" && (
                      <span aria-label="Failed" className="text-red-400">
                        ✕
                      </span>
                    )}
                  </div>
                </div>
                {item.status === "error" && (
                  <div className="mt-2 flex flex-wrap items-center gap-x-3 gap-y-1 text-xs">
                    {item.error && (
                      <p role="alert" className="min-w-0 flex-1 basis-64 text-red-400">
                        {item.error}
                      </p>
                    )}
                    {!busy && (
                      <span className="flex shrink-0 gap-3">
                        <button type="button" onClick={() => retry(item.id)} className="font-medium text-white hover:underline">
                          Retry
                        </button>
                        {item.coverFailed && (
                          <button type="button" onClick={() => withoutCover(item.id)} className="text-white/70 hover:text-white">
                            Upload without cover
                          </button>
                        )}
                        <button type="button" onClick={() => removeItem(item.id)} className="text-white/70 hover:text-white">
                          Remove
                        </button>
                      </span>
                    )}
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}

      <div className="mt-6 flex items-center justify-between">
        {finished ? (
          <>
            <p className="text-sm text-white/70" data-testid="upload-summary">
              {summaryText(items)}
            </p>
            <AppLink href="/tracks" className="text-sm font-medium text-white hover:underline">
              Go to library →
            </AppLink>
          </>
        ) : (
          <button
              type="button"
              onClick={() => void upload()}
              disabled={busy || pending === 0}
              className="ml-auto rounded-full bg-white px-5 py-2 text-sm font-medium text-black disabled:opacity-40"
            >
              {buttonLabel(items, busy, successes)}
            </button>
        )}
      </div>
    </main>
  );
}
