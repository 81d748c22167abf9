// The import of announced files over fake native commands and events
// (payloads as the folder-sync command tests show them) and a fake upload.
// The fake keeps the native side's set of announced files in flight as
// those tests show it: a file is in flight from its announcement until it
// is reported done or skipped (all but `current`), and only a file in
// flight can be read.
import { describe, expect, it, vi } from "vitest";
import { DuplicateTrackError } from "@/features/upload/upload";
import { bannerContent, formatBytes } from "./banner";
import { FolderSync, idleView, importContentType, type FolderSyncEnv } from "./folder-sync";

const ALICE = "5f3c2a10-8e4b-4c7d-9a21-0b6e7f8d9c01";
const BOB = "9e8d7c6b-5a49-4838-a726-150413f2e1d0";
const DIR = "/home/alice/Music";

type Pending = { name: string; resolve: (id: string) => void; reject: (e: unknown) => void };

function world() {
  const handlers = new Map<string, ((payload: unknown) => void)[]>();
  const invoked: { command: string; args?: Record<string, unknown> }[] = [];
  const uploads: Pending[] = [];
  const events: string[] = [];
  const inFlight = new Set<string>();
  let ids = 0;
  const env: FolderSyncEnv = {
    invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
      invoked.push({ command, args });
      if (command === "folder_sync_read") {
        if (!inFlight.has(args!.path as string)) throw new Error("Not a synced file");
        return new Uint8Array([1, 2, 3]).buffer as T;
      }
      if (command === "folder_sync_done") inFlight.delete(args!.path as string);
      if (command === "folder_sync_skip") for (const p of [...inFlight]) if (p !== args!.current) inFlight.delete(p);
      return null as T;
    },
    listen: async <T,>(event: string, handler: (payload: T) => void) => {
      const list = handlers.get(event) ?? [];
      list.push(handler as (p: unknown) => void);
      handlers.set(event, list);
      return async () => {
        handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
      };
    },
    upload: (input) =>
      new Promise((resolve, reject) => uploads.push({ name: input.file.name, resolve: (trackId) => resolve({ trackId }), reject })),
    readMetadata: async (file) => ({ meta: null, info: { duration: 0, bitrate: 0, format: file.name.split(".").pop()!.toUpperCase(), bpm: null }, cover: null, coverPreview: null }),
    randomId: () => `00000000-0000-4000-8000-${String(++ids).padStart(12, "0")}`,
    dispatch: (e) => events.push(e.type),
    now: () => 1_000 + invoked.length,
  };
  const emit = (event: string, payload: unknown) => {
    if (event === "folder-sync://file") inFlight.add((payload as { path: string }).path);
    (handlers.get(event) ?? []).forEach((h) => h(payload));
  };
  const file = (name: string, size = 3) => ({ path: `${DIR}/${name}`, name, size });
  const commands = (name: string) => invoked.filter((c) => c.command === name).map((c) => c.args);
  return { env, emit, file, invoked, uploads, events, commands, inFlight, sync: new FolderSync(env) };
}

const nextUpload = async (w: ReturnType<typeof world>, n: number) => vi.waitFor(() => expect(w.uploads.length).toBe(n));

describe("folder-sync import", () => {
  it("asks to confirm seven files, then imports them one by one and reports each back", async () => {
    const w = world();
    await w.sync.start(ALICE);
    expect(w.commands("folder_sync_start")).toEqual([{ userId: ALICE }]);
    expect(w.events).toEqual(["sonvex:synced-files-changed"]);

    w.emit("folder-sync://confirm", { count: 7, bytes: 7 * 3_000_000 });
    expect(bannerContent(w.sync.getView(), false)).toEqual({
      kind: "confirm",
      title: "7 new files in your synced folders",
      detail: "20 MB. Upload them to Sonvex?",
      upload: "Upload 7",
    });
    await w.sync.answerConfirmation(true);
    expect(w.commands("folder_sync_approve")).toEqual([{ userId: ALICE }]);
    expect(w.sync.getView().confirm).toBeNull();

    const names = ["a.mp3", "b.flac", "c.wav", "d.m4a", "e.aiff", "f.aac", "g.mp3"];
    for (const n of names) w.emit("folder-sync://file", w.file(n));
    await nextUpload(w, 1);
    expect(bannerContent(w.sync.getView(), false)).toEqual({ kind: "progress", text: "Syncing a.mp3 · 6 more", cancel: true });

    for (let i = 0; i < names.length; i++) {
      await nextUpload(w, i + 1);
      // Strictly one at a time: the next file is read only after this one is reported.
      expect(w.commands("folder_sync_read")).toHaveLength(i + 1);
      w.uploads[i].resolve(`track-${i}`);
    }
    await vi.waitFor(() => expect(w.sync.getView().current).toBeNull());
    expect(w.commands("folder_sync_done")).toEqual(names.map((n, i) => ({ userId: ALICE, path: `${DIR}/${n}`, size: 3, trackId: `track-${i}` })));
    expect(w.sync.getView()).toMatchObject({ added: 7, error: null, queued: 0 });
    expect(bannerContent(w.sync.getView(), true)).toEqual({ kind: "result", text: "Added 7 tracks from synced folders", failed: false });
    expect(w.events.filter((e) => e === "sonvex:synced-files-changed")).toHaveLength(8);
    expect(w.events.at(-1)).toBe("sonvex:refresh");
  });

  it("keeps a file over 500 MB out of the next rounds, and shows why it failed", async () => {
    const w = world();
    await w.sync.start(ALICE);
    w.emit("folder-sync://file", w.file("huge.wav", 524_288_001));
    await vi.waitFor(() => expect(w.sync.getView().finishedAt).toBeGreaterThan(0));
    expect(w.commands("folder_sync_read")).toEqual([]);
    expect(w.sync.getView().error).toBe("Couldn't sync huge.wav: over 500 MB");
    expect(bannerContent(w.sync.getView(), true)).toEqual({ kind: "result", text: "Couldn't sync huge.wav: over 500 MB", failed: true });
    // Recorded, then moved to the skipped files: the native side offers
    // skipped files no more.
    const done = w.commands("folder_sync_done");
    expect(done).toHaveLength(1);
    expect(done[0]).toMatchObject({ userId: ALICE, path: `${DIR}/huge.wav`, size: 524_288_001 });
    expect(done[0]!.trackId).toMatch(/^[0-9a-f-]{36}$/);
    expect(w.commands("folder_sync_forget")).toEqual([{ userId: ALICE, paths: [`${DIR}/huge.wav`] }]);
  });

  it("records a file that is already in the library as that track, without an error", async () => {
    const w = world();
    await w.sync.start(ALICE);
    w.emit("folder-sync://file", w.file("again.mp3"));
    await nextUpload(w, 1);
    w.uploads[0].reject(new DuplicateTrackError("33333333-3333-4333-8333-333333333333"));
    await vi.waitFor(() => expect(w.sync.getView().finishedAt).toBeGreaterThan(0));
    expect(w.commands("folder_sync_done")).toEqual([
      { userId: ALICE, path: `${DIR}/again.mp3`, size: 3, trackId: "33333333-3333-4333-8333-333333333333" },
    ]);
    expect(w.sync.getView()).toMatchObject({ error: null, added: 0 });
    expect(bannerContent(w.sync.getView(), true)).toBeNull();
    expect(w.events).not.toContain("sonvex:refresh");
  });

  it("an upload failure is reported with a null track and shown; the loop goes on", async () => {
    const w = world();
    await w.sync.start(ALICE);
    w.emit("folder-sync://file", w.file("a.mp3"));
    w.emit("folder-sync://file", w.file("b.mp3"));
    await nextUpload(w, 1);
    w.uploads[0].reject(new Error("Upload failed (413). Payload too large"));
    await nextUpload(w, 2);
    w.uploads[1].resolve("track-b");
    await vi.waitFor(() => expect(w.sync.getView().finishedAt).toBeGreaterThan(0));
    expect(w.commands("folder_sync_done").map((a) => a!.trackId)).toEqual([null, "track-b"]);
    expect(w.sync.getView()).toMatchObject({ added: 1, error: "Couldn't sync a.mp3: Upload failed (413). Payload too large" });
  });

  it("cancelling lets the current file finish and skips the rest", async () => {
    const w = world();
    await w.sync.start(ALICE);
    for (const n of ["a.mp3", "b.mp3", "c.mp3"]) w.emit("folder-sync://file", w.file(n));
    await nextUpload(w, 1);
    await w.sync.cancelImport();
    expect(w.commands("folder_sync_skip")).toEqual([{ userId: ALICE, current: `${DIR}/a.mp3` }]);
    expect(bannerContent(w.sync.getView(), false)).toEqual({ kind: "progress", text: "Stopping after a.mp3…", cancel: false });
    w.uploads[0].resolve("track-a");
    await vi.waitFor(() => expect(w.sync.getView().current).toBeNull());
    expect(w.uploads).toHaveLength(1);
    expect(w.commands("folder_sync_done")).toEqual([{ userId: ALICE, path: `${DIR}/a.mp3`, size: 3, trackId: "track-a" }]);
    expect(w.sync.getView()).toMatchObject({ cancelling: false, queued: 0 });
  });

  it("imports a file announced while a cancelled run finishes, so that none stays in flight", async () => {
    const w = world();
    await w.sync.start(ALICE);
    for (const n of ["a.mp3", "b.mp3"]) w.emit("folder-sync://file", w.file(n));
    await nextUpload(w, 1);
    await w.sync.cancelImport();
    // Settled after the skip, the native side releases it at once.
    w.emit("folder-sync://file", w.file("late.mp3"));
    w.uploads[0].resolve("track-a");
    await nextUpload(w, 2);
    expect(w.uploads[1].name).toBe("late.mp3");
    expect(bannerContent(w.sync.getView(), false)).toEqual({ kind: "progress", text: "Syncing late.mp3", cancel: true });
    w.uploads[1].resolve("track-late");
    await vi.waitFor(() => expect(w.sync.getView()).toMatchObject({ current: null, added: 1, error: null }));
    expect(w.commands("folder_sync_done")).toEqual([
      { userId: ALICE, path: `${DIR}/a.mp3`, size: 3, trackId: "track-a" },
      { userId: ALICE, path: `${DIR}/late.mp3`, size: 3, trackId: "track-late" },
    ]);
    // Nothing left in flight to count towards the next confirmation.
    expect([...w.inFlight]).toEqual([]);
  });

  it("skipping a batch, and events after a change of user", async () => {
    const w = world();
    await w.sync.start(ALICE);
    w.emit("folder-sync://confirm", { count: 6, bytes: 1 });
    await w.sync.answerConfirmation(false);
    expect(w.commands("folder_sync_skip")).toEqual([{ userId: ALICE, current: null }]);

    await w.sync.start(ALICE);
    expect(w.commands("folder_sync_start")).toHaveLength(1);
    await w.sync.start(BOB);
    expect(w.commands("folder_sync_stop")).toHaveLength(1);
    expect(w.commands("folder_sync_start")).toEqual([{ userId: ALICE }, { userId: BOB }]);
    expect(w.sync.currentUser()).toBe(BOB);

    await w.sync.stop();
    w.emit("folder-sync://file", w.file("late.mp3"));
    w.emit("folder-sync://confirm", { count: 9, bytes: 1 });
    expect(w.sync.getView()).toEqual(idleView(0));
    expect(w.uploads).toEqual([]);
    await w.sync.answerConfirmation(true);
    expect(w.commands("folder_sync_approve")).toEqual([]);
  });

  it("a failed start leaves the sync stopped, so that the next start tries again", async () => {
    const w = world();
    const failing = new FolderSync({
      ...w.env,
      invoke: async (command, args) => {
        if (command === "folder_sync_start") throw new Error("Invalid user");
        return w.env.invoke(command, args);
      },
    });
    await expect(failing.start("not a user")).rejects.toThrow("Invalid user");
    expect(failing.currentUser()).toBeNull();
  });
});

describe("banner texts", () => {
  it.each([
    [0, "0 KB"],
    [1023, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [10_485_759, "10.0 MB"],
    [10_485_760, "10 MB"],
    [1_073_741_823, "1024 MB"],
    [1_073_741_824, "1.00 GB"],
    [5_905_580_032, "5.50 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    ["one file waiting", { confirm: { count: 1, bytes: 2048 } }, false, { kind: "confirm", title: "1 new file in your synced folders", detail: "2 KB. Upload them to Sonvex?", upload: "Upload 1" }],
    ["a confirmation while a file imports", { confirm: { count: 6, bytes: 1 }, current: "x.mp3" }, false, { kind: "progress", text: "Syncing x.mp3", cancel: true }],
    ["one added", { added: 1 }, true, { kind: "result", text: "Added 1 track from synced folders", failed: false }],
    ["a result past its time", { added: 1 }, false, null],
    ["a run that added nothing", {}, true, null],
  ])("%s", (_, change, showResult, content) => {
    expect(bannerContent({ ...idleView(5), ...change }, showResult)).toEqual(content);
  });

  it.each([
    ["x.MP3", "audio/mpeg"],
    ["x.m4a", "audio/mp4"],
    ["x.Aif", "audio/aiff"],
    ["x.aiff", "audio/aiff"],
    ["x.aac", "audio/aac"],
    ["x.ogg", ""],
    ["noext", ""],
  ])("%s is read as %j", (name, type) => {
    expect(importContentType(name)).toBe(type);
  });
});
