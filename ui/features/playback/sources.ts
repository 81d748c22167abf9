// What the player's audio element plays for a track: the original in a
// watched folder or an offline copy (through the local playback server), the
// encrypted file in storage (through the playback server too), or, for a
// plain track, a signed storage URL. Also the page's picture of the offline
// copies and of the synced originals on this computer, and the caches of
// track rows and key grants that playback needs.

import type { SupabaseClient } from "@supabase/supabase-js";
import { isEncryptedTrack } from "@/features/library/widgets/track-rules";
import { FRESH_MS, REFRESH_EVENT } from "@/lib/backend/cached-query";

export const NOTICE_EVENT = "sonvex:notice";
export const DOWNLOADS_CHANGED_EVENT = "sonvex:downloads-changed";
export const SYNCED_FILES_CHANGED_EVENT = "sonvex:synced-files-changed";

export const TRACK_COLUMNS =
  "id, user_id, title, artist, format, storage_path, original_filename, encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, web_storage_path";
export const GRANT_COLUMNS = "track_id, file_id, recipient_key_id, wrapped_key";

// How long a loaded track row is used again: as long as the page's other
// loaded data, so that a track changed since (a new version, a re-upload
// with new key ids) is read afresh.
export const ROW_LIFETIME_MS = FRESH_MS;

// Seconds a signed storage URL lives: a plain track played or downloaded
// from storage, and an encrypted one read by the playback server.
export const PLAIN_URL_SECONDS = 3600;
export const ENCRYPTED_URL_SECONDS = 21600;

export const TEXT = {
  noConnection: "Couldn't reach Sonvex. Check your connection.",
  noGrant: "The owner hasn't unlocked this track for you yet. It will play once they next open Sonvex.",
  // The owner's app can unlock a track only for a recipient with a key.
  noKey: "Set up encryption to play this track. It unlocks once you have, when its owner next opens Sonvex.",
  noEncryptionDetails: "Couldn't load this track's encryption details.",
  grantStale: "This track changed since it was shared. It will play once the owner next opens Sonvex.",
  trackNotLoaded: "Couldn't load this track. Check your connection.",
  signInFirst: "Sign in first.",
  notOwner: "Only the track's owner can change web playback.",
  notEncrypted: "This track isn't encrypted — it already plays on the web.",
  trackNotFound: "Couldn't find this track.",
} as const;

export type TrackRow = {
  id: string;
  user_id: string;
  title: string | null;
  artist: string | null;
  format: string | null;
  storage_path: string;
  original_filename: string | null;
  encryption_version: number | null;
  key_id: string | null;
  file_id: string | null;
  wrapped_file_key: string | null;
  chunk_size: number | null;
  plaintext_size: number | null;
  web_storage_path: string | null;
};

export type GrantRow = { track_id: string; file_id: string; recipient_key_id: string; wrapped_key: string };

export type OfflineEntry = {
  trackId: string;
  file: string;
  size: number;
  downloadedAt: number;
  track: TrackRow;
  grant: GrantRow | null;
};

export type EncryptionInfo = {
  fileId: string;
  keyId: string;
  wrappedFileKey: string | null;
  chunkSize: number | null;
  plaintextSize: number | null;
  grant: { wrappedKey: string; recipientKeyId: string } | null;
};

export type SourceArg = { kind: "local"; file: string } | { kind: "remote"; url: string } | { kind: "synced" };

export type WebPlaybackSource = { userId: string; row: TrackRow; source: SourceArg; encryption: EncryptionInfo };

// What the unit needs of the page: the backend client, the native commands,
// local storage and the window's events.
export type SourcesEnv = {
  client(): SupabaseClient;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  storage(): Storage | null;
  dispatch(event: Event): void;
  // Milliseconds since the epoch (Date.now when not given).
  now?(): number;
};

// Told the id of a track whose playable source changed (an offline copy
// made or removed, a synced original found or gone), so that a URL kept
// for it is dropped and the next start resolves it afresh.
export type SourceGone = (trackId: string) => void;

const grantCacheKey = (userId: string) => `sonvex-key-grants-${userId}`;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function encryptionInfo(row: TrackRow, grant: GrantRow | null): EncryptionInfo {
  if (!row.file_id || !row.key_id) throw new Error(TEXT.noEncryptionDetails);
  if (grant && grant.file_id !== row.file_id) throw new Error(TEXT.grantStale);
  return {
    fileId: row.file_id,
    keyId: row.key_id,
    wrappedFileKey: row.wrapped_file_key,
    chunkSize: row.chunk_size,
    plaintextSize: row.plaintext_size,
    grant: grant ? { wrappedKey: grant.wrapped_key, recipientKeyId: grant.recipient_key_id } : null,
  };
}

// The name of a track's offline copy: the track id and "svxe" for an
// encrypted row, else the storage path's extension (lower case, letters and
// digits only, "audio" when nothing is left).
export function offlineFileName(row: Pick<TrackRow, "id" | "storage_path" | "encryption_version">): string {
  if (isEncryptedTrack(row)) return `${row.id}.svxe`;
  const dot = row.storage_path.lastIndexOf(".");
  const ext = dot < 0 ? "" : row.storage_path.slice(dot + 1).toLowerCase().replace(/[^a-z0-9]/g, "");
  return `${row.id}.${ext || "audio"}`;
}

export class PlaybackSources {
  private rows = new Map<string, { row: TrackRow; at: number }>();
  private gone = new Set<SourceGone>();
  private offline = new Map<string, OfflineEntry>();
  private offlineUser: string | null = null;
  private synced = new Set<string>();
  // Only the newest reading of the synced files is taken.
  private syncedReads = 0;
  private started = false;

  constructor(private readonly env: SourcesEnv) {}

  // Loads the offline map once and follows the synced files and the
  // session: every sign-in and sign-out drops the track rows and reloads
  // the offline copies and the synced set; a sign-out also forgets the
  // previous user's offline copies and synced originals at once, so that
  // nothing of them is played for whoever signs in next.
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.loadOfflineMap();
    void this.loadSyncedSet();
    window.addEventListener(SYNCED_FILES_CHANGED_EVENT, () => void this.loadSyncedSet());
    // No word comes when an original is deleted or its folder moved away:
    // the files are looked at again whenever the user comes back to the
    // window.
    window.addEventListener("focus", () => void this.loadSyncedSet());
    // Something changed somewhere (a save, a new version): rows are read
    // afresh, as every view's data is.
    window.addEventListener(REFRESH_EVENT, () => this.rows.clear());
    this.env.client().auth.onAuthStateChange((event) => {
      if (event !== "SIGNED_IN" && event !== "SIGNED_OUT") return;
      this.rows.clear();
      if (event === "SIGNED_OUT") this.forgetUserState();
      // Out of the client's own callback: its session lock is held there.
      setTimeout(() => {
        void this.loadOfflineMap();
        void this.loadSyncedSet();
      }, 0);
    });
  }

  forgetUserState(): void {
    this.syncedReads++;
    this.rows.clear();
    this.offline.clear();
    this.offlineUser = null;
    this.synced.clear();
    this.changed();
  }

  private changed(): void {
    this.env.dispatch(new Event(DOWNLOADS_CHANGED_EVENT));
  }

  private now(): number {
    return this.env.now ? this.env.now() : Date.now();
  }

  onSourceGone(fn: SourceGone): () => void {
    this.gone.add(fn);
    return () => this.gone.delete(fn);
  }

  private async userId(): Promise<string | null> {
    const { data } = await this.env.client().auth.getSession();
    return data.session?.user.id ?? null;
  }

  isAvailableOffline(trackId: string): boolean {
    return this.offline.has(trackId) || this.synced.has(trackId);
  }

  isSyncedLocally(trackId: string): boolean {
    return this.synced.has(trackId);
  }

  hasDownload(trackId: string): boolean {
    return this.offline.has(trackId);
  }

  offlineEntries(): OfflineEntry[] {
    return [...this.offline.values()];
  }

  forgetRow(trackId: string): void {
    this.rows.delete(trackId);
  }

  async signedUrl(path: string, seconds: number): Promise<string> {
    const { data, error } = await this.env.client().storage.from("tracks").createSignedUrl(path, seconds);
    if (error || !data?.signedUrl) throw new Error(TEXT.noConnection);
    return data.signedUrl;
  }

  async loadRow(trackId: string, fresh = false): Promise<TrackRow | null> {
    const cached = this.rows.get(trackId);
    if (cached && !fresh && this.now() - cached.at < ROW_LIFETIME_MS) return cached.row;
    this.rows.delete(trackId);
    const client = this.env.client();
    const { data } = await client.from("tracks").select(TRACK_COLUMNS).eq("id", trackId).maybeSingle();
    let row = (data as TrackRow | null) ?? null;
    if (!row) {
      const shared = await client.rpc("get_accessible_tracks", { p_track_ids: [trackId] });
      const list = (shared.data as TrackRow[] | null) ?? [];
      row = list[0] ?? null;
    }
    if (row) this.rows.set(trackId, { row, at: this.now() });
    return row;
  }

  private readGrantCache(userId: string): Record<string, GrantRow> {
    try {
      const raw = this.env.storage()?.getItem(grantCacheKey(userId));
      const parsed: unknown = raw ? JSON.parse(raw) : {};
      return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, GrantRow>) : {};
    } catch {
      return {};
    }
  }

  private writeGrantCache(userId: string, cache: Record<string, GrantRow>): void {
    try {
      this.env.storage()?.setItem(grantCacheKey(userId), JSON.stringify(cache));
    } catch {
      // A full or refused storage only costs the offline fallback.
    }
  }

  cachedGrant(userId: string, trackId: string): GrantRow | null {
    return this.readGrantCache(userId)[trackId] ?? null;
  }

  // The key grant that lets `userId` play another owner's track: none for
  // the owner; the backend's row, kept for playing without a connection;
  // the kept one when the backend cannot be asked.
  async grantFor(row: TrackRow, userId: string): Promise<GrantRow | null> {
    if (row.user_id === userId) return null;
    const cache = this.readGrantCache(userId);
    const { data, error } = await this.env
      .client()
      .from("track_key_grants")
      .select(GRANT_COLUMNS)
      .eq("track_id", row.id)
      .eq("recipient_user_id", userId)
      .maybeSingle();
    let grant: GrantRow | null;
    if (error) {
      grant = cache[row.id] ?? null;
    } else {
      grant = (data as GrantRow | null) ?? null;
      if (grant) cache[row.id] = grant;
      else delete cache[row.id];
      this.writeGrantCache(userId, cache);
    }
    if (!grant) throw new Error((await this.hasAccountKey(userId)) === false ? TEXT.noKey : TEXT.noGrant);
    return grant;
  }

  // Whether the account has a key at all; null when that cannot be read.
  private async hasAccountKey(userId: string): Promise<boolean | null> {
    const { data, error } = await this.env.client().from("user_keys").select("key_id").eq("user_id", userId).maybeSingle();
    return error ? null : data !== null;
  }

  private open(args: { userId: string; trackId: string; format: string | null; source: SourceArg; encryption: EncryptionInfo | null }) {
    return this.env.invoke<string>("playback_open", { args });
  }

  // The URL to play, or null; a failure is shown as a notice.
  async resolvePlaybackUrl(trackId: string): Promise<string | null> {
    try {
      const userId = await this.userId();
      if (!userId) return null;

      if (this.synced.has(trackId)) {
        try {
          return await this.open({ userId, trackId, format: null, source: { kind: "synced" }, encryption: null });
        } catch {
          this.synced.delete(trackId);
          this.changed();
        }
      }

      const copy = this.offlineUser === userId ? this.offline.get(trackId) : undefined;
      if (copy) {
        const row = copy.track;
        let encryption: EncryptionInfo | null = null;
        if (isEncryptedTrack(row)) {
          const grant = row.user_id === userId ? null : (copy.grant ?? this.cachedGrant(userId, trackId));
          encryption = encryptionInfo(row, grant);
        }
        return await this.open({ userId, trackId, format: row.format, source: { kind: "local", file: copy.file }, encryption });
      }

      const row = await this.loadRow(trackId);
      if (!row) throw new Error(TEXT.trackNotLoaded);
      if (!isEncryptedTrack(row)) return await this.signedUrl(row.storage_path, PLAIN_URL_SECONDS);
      const grant = await this.grantFor(row, userId);
      const url = await this.signedUrl(row.storage_path, ENCRYPTED_URL_SECONDS);
      return await this.open({
        userId,
        trackId,
        format: row.format,
        source: { kind: "remote", url },
        encryption: encryptionInfo(row, grant),
      });
    } catch (e) {
      this.env.dispatch(new CustomEvent(NOTICE_EVENT, { detail: message(e) }));
      return null;
    }
  }

  // The source and key details from which the owner's web copy is made.
  async webPlaybackSource(trackId: string): Promise<WebPlaybackSource> {
    const userId = await this.userId();
    if (!userId) throw new Error(TEXT.signInFirst);
    const row = await this.loadRow(trackId, true);
    if (!row) throw new Error(TEXT.trackNotLoaded);
    if (row.user_id !== userId) throw new Error(TEXT.notOwner);
    if (!isEncryptedTrack(row)) throw new Error(TEXT.notEncrypted);
    const copy = this.offlineUser === userId ? this.offline.get(trackId) : undefined;
    const source: SourceArg = copy
      ? { kind: "local", file: copy.file }
      : { kind: "remote", url: await this.signedUrl(row.storage_path, ENCRYPTED_URL_SECONDS) };
    return { userId, row, source, encryption: encryptionInfo(row, null) };
  }

  // Makes an offline copy: null on success, else the failure's text.
  async download(trackId: string): Promise<string | null> {
    try {
      const userId = await this.userId();
      if (!userId) return TEXT.signInFirst;
      if (this.offlineUser !== userId) await this.loadOfflineMap();
      const row = await this.loadRow(trackId);
      if (!row) return TEXT.trackNotFound;
      const grant = isEncryptedTrack(row) ? await this.grantFor(row, userId) : null;
      const url = await this.signedUrl(row.storage_path, PLAIN_URL_SECONDS);
      const entry = await this.env.invoke<OfflineEntry>("download_track", {
        args: { userId, trackId, url, file: offlineFileName(row), track: row, grant },
      });
      // A sign-out or another user meanwhile: the copy is theirs, not this
      // map's.
      if (this.offlineUser === userId) this.offline.set(trackId, entry);
      this.changed();
      // The copy plays from now on, not the address the player holds.
      this.sourceChanged(trackId);
      return null;
    } catch (e) {
      return message(e);
    }
  }

  async removeDownload(trackId: string): Promise<void> {
    const userId = await this.userId();
    if (!userId) return;
    try {
      await this.env.invoke("download_remove", { userId, trackId });
    } catch {
      // The copy stays listed by downloads_list only if its file stays.
    }
    this.offline.delete(trackId);
    this.changed();
    this.sourceChanged(trackId);
  }

  private sourceChanged(trackId: string): void {
    for (const fn of this.gone) fn(trackId);
  }

  async loadOfflineMap(): Promise<void> {
    const userId = await this.userId();
    if (!userId) return;
    let entries: OfflineEntry[];
    try {
      entries = (await this.env.invoke<OfflineEntry[]>("downloads_list", { userId })) ?? [];
    } catch {
      entries = [];
    }
    this.offline = new Map(entries.map((e) => [e.trackId, e]));
    this.offlineUser = userId;
    this.changed();
  }

  async loadSyncedSet(): Promise<void> {
    const read = ++this.syncedReads;
    const userId = await this.userId();
    let ids: string[] = [];
    if (userId) {
      try {
        ids = ((await this.env.invoke<{ trackId: string }[]>("folder_sync_local_files", { userId })) ?? []).map((f) => f.trackId);
      } catch {
        ids = [];
      }
    }
    if (read !== this.syncedReads) return;
    const before = this.synced;
    this.synced = new Set(ids);
    this.changed();
    for (const id of new Set([...before, ...this.synced])) {
      if (before.has(id) !== this.synced.has(id)) this.sourceChanged(id);
    }
  }
}
