// The page's side of folder sync: the native side watches the user's
// folders and announces new audio files; they are imported here one at a
// time like uploads and reported back, so that the native side records
// what became of each.

import { invokeCommand } from "@/lib/native";
import { DuplicateTrackError, uploadTrack, type UploadInput } from "@/features/upload/upload";
import { readTrackMetadata, type TrackMetadata } from "@/features/upload/metadata";
import { SYNCED_FILES_CHANGED_EVENT } from "@/features/playback/sources";
import { REFRESH_EVENT } from "@/lib/backend/cached-query";

export { SYNCED_FILES_CHANGED_EVENT };
export const MAX_IMPORT_BYTES = 524_288_000;

export const FOLDER_SYNC_TEXT = {
  tooLarge: "over 500 MB",
  notSynced: "Not a synced file",
  duplicate: "This track is already in your library.",
} as const;

export type AnnouncedFile = { path: string; name: string; size: number };
export type ConfirmRequest = { count: number; bytes: number };

export type FolderSyncView = {
  current: string | null;
  queued: number;
  added: number;
  error: string | null;
  confirm: ConfirmRequest | null;
  cancelling: boolean;
  finishedAt: number;
};

export const idleView = (finishedAt = 0): FolderSyncView => ({
  current: null,
  queued: 0,
  added: 0,
  error: null,
  confirm: null,
  cancelling: false,
  finishedAt,
});

const CONTENT_TYPES: Record<string, string> = {
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  wav: "audio/wav",
  flac: "audio/flac",
  aac: "audio/aac",
  aif: "audio/aiff",
  aiff: "audio/aiff",
};

export function importContentType(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : (CONTENT_TYPES[name.slice(dot + 1).toLowerCase()] ?? "");
}

type Unlisten = () => Promise<void>;

export type FolderSyncEnv = {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  upload(input: UploadInput): Promise<{ trackId: string }>;
  readMetadata(file: File): Promise<TrackMetadata>;
  randomId(): string;
  dispatch(event: Event): void;
  now(): number;
};

class TooLargeError extends Error {
  constructor() {
    super(FOLDER_SYNC_TEXT.tooLarge);
  }
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class FolderSync {
  private userId: string | null = null;
  private unlisten: Unlisten[] = [];
  private queue: AnnouncedFile[] = [];
  private running = false;
  private stopRequested = false;
  private currentPath: string | null = null;
  private view: FolderSyncView = idleView();
  private watchers = new Set<() => void>();

  constructor(private readonly env: FolderSyncEnv) {}

  getView = (): FolderSyncView => this.view;

  subscribe = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  currentUser(): string | null {
    return this.userId;
  }

  private set(change: Partial<FolderSyncView>): void {
    this.view = { ...this.view, ...change };
    for (const w of this.watchers) w();
  }

  async start(userId: string): Promise<void> {
    if (this.userId === userId) return;
    if (this.userId) await this.stop();
    this.userId = userId;
    const mine = () => this.userId === userId;
    try {
      const subscriptions = await Promise.all([
        this.env.listen<AnnouncedFile>("folder-sync://file", (file) => {
          if (!mine()) return;
          this.queue.push(file);
          this.set({ queued: this.queue.length, confirm: null });
          void this.importLoop();
        }),
        this.env.listen<ConfirmRequest>("folder-sync://confirm", (request) => {
          if (mine()) this.set({ confirm: request });
        }),
      ]);
      if (!mine()) {
        await Promise.all(subscriptions.map((u) => u().catch(() => {})));
        return;
      }
      this.unlisten = subscriptions;
      await this.env.invoke("folder_sync_start", { userId });
    } catch (e) {
      // Not running after all: the next start for this user tries again.
      if (mine()) await this.forget();
      throw e;
    }
    this.env.dispatch(new Event(SYNCED_FILES_CHANGED_EVENT));
  }

  private async forget(): Promise<void> {
    const subscriptions = this.unlisten;
    this.unlisten = [];
    this.userId = null;
    this.queue = [];
    this.set({ ...idleView(this.view.finishedAt) });
    await Promise.all(subscriptions.map((u) => u().catch(() => {})));
  }

  async stop(): Promise<void> {
    await this.forget();
    await this.env.invoke("folder_sync_stop").catch(() => {});
  }

  private async importFile(file: AnnouncedFile, userId: string): Promise<string> {
    if (file.size > MAX_IMPORT_BYTES) throw new TooLargeError();
    const bytes = await this.env.invoke<ArrayBuffer>("folder_sync_read", { path: file.path });
    const audio = new File([bytes], file.name, { type: importContentType(file.name) });
    const read = await this.env.readMetadata(audio);
    if (read.coverPreview) URL.revokeObjectURL(read.coverPreview);
    const { trackId } = await this.env.upload({
      file: audio,
      userId,
      meta: read.meta ?? { title: "", artist: "", album: "", year: "" },
      info: read.info,
      cover: read.cover,
    });
    return trackId;
  }

  private async importLoop(): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.stopRequested = false;
    const userId = this.userId;
    let added = 0;
    this.set({ added: 0, error: null });
    while (this.queue.length > 0 && userId && this.userId === userId && !this.stopRequested) {
      const file = this.queue.shift()!;
      this.currentPath = file.path;
      this.set({ current: file.name, queued: this.queue.length });
      let trackId: string | null = null;
      let imported = false;
      let neverImportable = false;
      try {
        trackId = await this.importFile(file, userId);
        imported = true;
        added++;
        this.set({ added });
      } catch (e) {
        // A file the library holds already is recorded as that track, so
        // that it is not offered again at every start.
        if (e instanceof DuplicateTrackError) trackId = e.trackId;
        neverImportable = e instanceof TooLargeError;
        const text = message(e);
        if (!this.stopRequested && text !== FOLDER_SYNC_TEXT.notSynced && text !== FOLDER_SYNC_TEXT.duplicate) {
          this.set({ error: `Couldn't sync ${file.name}: ${text}` });
        }
      }
      if (neverImportable) {
        await this.keepOut(userId, file);
      } else {
        await this.env.invoke("folder_sync_done", { userId, path: file.path, size: file.size, trackId }).catch(() => {});
      }
      if (imported) this.env.dispatch(new Event(SYNCED_FILES_CHANGED_EVENT));
    }
    this.running = false;
    this.currentPath = null;
    this.set({ current: null, queued: 0, cancelling: false, finishedAt: this.env.now() });
    if (added > 0) this.env.dispatch(new Event(REFRESH_EVENT));
    // A cancel empties the queue: what stands in it now was announced after
    // the skip, and the native side holds it in flight until it is reported.
    if (this.queue.length > 0 && userId && this.userId === userId) void this.importLoop();
  }

  // A file that can never be imported is moved to the skipped files: the
  // native side skips only files recorded as imported, so it is recorded
  // under a throw-away id and then forgotten.
  private async keepOut(userId: string, file: AnnouncedFile): Promise<void> {
    try {
      await this.env.invoke("folder_sync_done", { userId, path: file.path, size: file.size, trackId: this.env.randomId() });
      await this.env.invoke("folder_sync_forget", { userId, paths: [file.path] });
    } catch {
      // Offered again at the next start.
    }
  }

  async answerConfirmation(approve: boolean): Promise<void> {
    const userId = this.userId;
    if (!userId) return;
    this.set({ confirm: null });
    try {
      if (approve) await this.env.invoke("folder_sync_approve", { userId });
      else await this.env.invoke("folder_sync_skip", { userId, current: null });
    } catch {
      // The native side asks again with its next round.
    }
  }

  async cancelImport(): Promise<void> {
    const userId = this.userId;
    if (!userId) return;
    this.stopRequested = true;
    this.queue = [];
    this.set({ queued: 0, confirm: null, cancelling: this.running });
    await this.env.invoke("folder_sync_skip", { userId, current: this.running ? this.currentPath : null }).catch(() => {});
  }
}

export type WatchedFolder = { path: string; name: string; exists: boolean };
export type FolderPreview = { path: string; name: string; count: number; bytes: number };
export type ImportedTrack = { path: string; name: string; size: number; trackId: string | null };

export function folderCommands(env: Pick<FolderSyncEnv, "invoke" | "dispatch">) {
  return {
    listFolders: (userId: string) => env.invoke<WatchedFolder[]>("folder_sync_list", { userId }),
    previewFolder: (userId: string, path: string) => env.invoke<FolderPreview>("folder_sync_preview", { userId, path }),
    addFolder: (userId: string, path: string, importExisting: boolean) => env.invoke<null>("folder_sync_add", { userId, path, importExisting }),
    removeFolder: (userId: string, path: string) => env.invoke<null>("folder_sync_remove", { userId, path }),
    importedFiles: (userId: string) => env.invoke<ImportedTrack[]>("folder_sync_imported", { userId }),
    forgetImports: async (userId: string, paths: string[]) => {
      await env.invoke<null>("folder_sync_forget", { userId, paths });
      env.dispatch(new Event(SYNCED_FILES_CHANGED_EVENT));
    },
  };
}

export const defaultFolderSyncEnv: FolderSyncEnv = {
  invoke: (command, args) => invokeCommand(command, args),
  listen: async (event, handler) => {
    const { listen } = await import("@/lib/shell/event");
    return listen(event, (e) => handler(e.payload as never));
  },
  upload: (input) => uploadTrack(input),
  readMetadata: readTrackMetadata,
  randomId: () => crypto.randomUUID(),
  dispatch: (event) => window.dispatchEvent(event),
  now: () => Date.now(),
};
