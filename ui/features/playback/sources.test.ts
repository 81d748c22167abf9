// @vitest-environment jsdom
// What plays for a track, over a fake backend client and fake native
// commands (their answers as the native command tests show them).
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { SupabaseClient } from "@supabase/supabase-js";
import { offlineFileName, PlaybackSources, TEXT, type GrantRow, type OfflineEntry, type TrackRow } from "./sources";

const ALICE = "11111111-1111-4111-8111-111111111111";
const BOB = "22222222-2222-4222-8222-222222222222";
const T1 = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const FILE = "ffffffff-ffff-4fff-8fff-ffffffffffff";
const KEY = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
const PLAYBACK_URL = "http://127.0.0.1:41234/s/AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

const row = (o: Partial<TrackRow> = {}): TrackRow => ({
  id: T1,
  user_id: ALICE,
  title: "Song",
  artist: null,
  format: "MP3",
  storage_path: `${ALICE}/${T1}.svxe`,
  original_filename: "song.mp3",
  encryption_version: 1,
  key_id: KEY,
  file_id: FILE,
  wrapped_file_key: "d3JhcHBlZA==",
  chunk_size: 65536,
  plaintext_size: 1000,
  web_storage_path: null,
  ...o,
});

const grant = (o: Partial<GrantRow> = {}): GrantRow => ({ track_id: T1, file_id: FILE, recipient_key_id: KEY, wrapped_key: "Z3JhbnQ=", ...o });

type World = {
  user: string | null;
  visible: Record<string, TrackRow>;
  accessible: Record<string, TrackRow>;
  grants: Record<string, GrantRow | null>;
  grantFails: boolean;
  // The accounts with a row in user_keys; null: that table cannot be read.
  keyRows: string[] | null;
  commands: Record<string, (args: Record<string, unknown>) => unknown>;
};

function harness(w: Partial<World> = {}) {
  const world: World = { user: ALICE, visible: {}, accessible: {}, grants: {}, grantFails: false, keyRows: [ALICE, BOB], commands: {}, ...w };
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const queries: string[] = [];
  const events: { type: string; detail?: unknown }[] = [];
  const signed: [string, number][] = [];
  const storage = window.localStorage;
  const clock = { now: 1_767_225_600_000 };

  const table = (name: string) => {
    const filters: Record<string, unknown> = {};
    const q = {
      select: (cols: string) => {
        queries.push(`${name}: ${cols}`);
        return q;
      },
      eq: (col: string, v: unknown) => {
        filters[col] = v;
        return q;
      },
      maybeSingle: async () => {
        if (name === "tracks") return { data: world.visible[filters.id as string] ?? null, error: null };
        if (name === "user_keys") {
          if (!world.keyRows) return { data: null, error: { message: "Failed to fetch" } };
          return { data: world.keyRows.includes(filters.user_id as string) ? { key_id: KEY } : null, error: null };
        }
        if (world.grantFails) return { data: null, error: { message: "Failed to fetch" } };
        return { data: world.grants[filters.track_id as string] ?? null, error: null };
      },
    };
    return q;
  };
  const client = {
    auth: {
      getSession: async () => ({ data: { session: world.user ? { user: { id: world.user } } : null } }),
      onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }),
    },
    from: table,
    rpc: async (name: string, args: { p_track_ids: string[] }) => {
      queries.push(`rpc ${name} ${JSON.stringify(args)}`);
      return { data: args.p_track_ids.map((id) => world.accessible[id]).filter(Boolean), error: null };
    },
    storage: {
      from: () => ({
        createSignedUrl: async (path: string, seconds: number) => {
          signed.push([path, seconds]);
          return { data: { signedUrl: `http://127.0.0.1:54390/storage/v1/object/sign/tracks/${path}?token=t${seconds}` }, error: null };
        },
      }),
    },
  } as unknown as SupabaseClient;

  const sources = new PlaybackSources({
    client: () => client,
    invoke: async <T,>(command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      const answer = world.commands[command];
      if (!answer) throw new Error(`no answer for ${command}`);
      return answer(args) as T;
    },
    storage: () => storage,
    dispatch: (e) => events.push({ type: e.type, detail: (e as CustomEvent).detail }),
    now: () => clock.now,
  });
  const notices = () => events.filter((e) => e.type === "sonvex:notice").map((e) => e.detail);
  const opens = () => calls.filter((c) => c.command === "playback_open").map((c) => c.args.args as Record<string, unknown>);
  return { world, sources, calls, queries, events, signed, notices, opens, clock };
}

const failing = (message: string) => () => {
  throw new Error(message);
};

beforeEach(() => localStorage.clear());

describe("resolvePlaybackUrl", () => {
  it("without a signed-in user gives null and no notice", async () => {
    const h = harness({ user: null });
    expect(await h.sources.resolvePlaybackUrl(T1)).toBeNull();
    expect(h.notices()).toEqual([]);
  });

  it("a plain track plays from a signed storage URL of 3,600 seconds", async () => {
    const h = harness({ visible: { [T1]: row({ storage_path: `${ALICE}/${T1}.mp3`, encryption_version: null }) } });
    expect(await h.sources.resolvePlaybackUrl(T1)).toBe(`http://127.0.0.1:54390/storage/v1/object/sign/tracks/${ALICE}/${T1}.mp3?token=t3600`);
    expect(h.opens()).toEqual([]);
    expect(h.queries[0]).toBe(
      "tracks: id, user_id, title, artist, format, storage_path, original_filename, encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, web_storage_path",
    );
  });

  it("an own encrypted track plays through the playback server from a URL of 21,600 seconds, no grant", async () => {
    const h = harness({ visible: { [T1]: row() }, commands: { playback_open: () => PLAYBACK_URL } });
    expect(await h.sources.resolvePlaybackUrl(T1)).toBe(PLAYBACK_URL);
    expect(h.opens()).toEqual([
      {
        userId: ALICE,
        trackId: T1,
        format: "MP3",
        source: { kind: "remote", url: `http://127.0.0.1:54390/storage/v1/object/sign/tracks/${ALICE}/${T1}.svxe?token=t21600` },
        encryption: { fileId: FILE, keyId: KEY, wrappedFileKey: "d3JhcHBlZA==", chunkSize: 65536, plaintextSize: 1000, grant: null },
      },
    ]);
    expect(h.queries.some((q) => q.startsWith("track_key_grants"))).toBe(false);
  });

  it("a track the table hides but get_accessible_tracks answers plays like an own one, with the grant", async () => {
    const h = harness({ user: BOB, accessible: { [T1]: row() }, grants: { [T1]: grant() }, commands: { playback_open: () => PLAYBACK_URL } });
    expect(await h.sources.resolvePlaybackUrl(T1)).toBe(PLAYBACK_URL);
    expect(h.queries).toContain(`rpc get_accessible_tracks {"p_track_ids":["${T1}"]}`);
    expect(h.queries).toContain("track_key_grants: track_id, file_id, recipient_key_id, wrapped_key");
    expect((h.opens()[0].encryption as Record<string, unknown>).grant).toEqual({ wrappedKey: "Z3JhbnQ=", recipientKeyId: KEY });
    expect(JSON.parse(localStorage.getItem(`sonvex-key-grants-${BOB}`)!)).toEqual({ [T1]: grant() });
  });

  it.each([
    ["no grant yet", { grants: { [T1]: null } }, TEXT.noGrant],
    ["no grant yet, the key table unreadable", { grants: { [T1]: null }, keyRows: null }, TEXT.noGrant],
    // The owner's app cannot unlock it for an account without a key.
    ["no grant, and no key of the recipient's own", { grants: { [T1]: null }, keyRows: [ALICE] }, "Set up encryption to play this track. It unlocks once you have, when its owner next opens Sonvex."],
    ["the owner re-uploaded it (a new file id)", { grants: { [T1]: grant({ file_id: KEY }) } }, "This track changed since it was shared. It will play once the owner next opens Sonvex."],
    ["a row without its key details", { accessible: { [T1]: row({ file_id: null }) }, grants: { [T1]: grant() } }, "Couldn't load this track's encryption details."],
    ["no row at all", { accessible: {} }, "Couldn't load this track. Check your connection."],
    ["a failing playback_open", { grants: { [T1]: grant() }, commands: { playback_open: failing("Your encryption key isn't on this computer.") } }, "Your encryption key isn't on this computer."],
  ])("a shared track with %s shows the reason as a notice", async (_what, w, text) => {
    const h = harness({ user: BOB, accessible: { [T1]: row() }, ...w });
    expect(await h.sources.resolvePlaybackUrl(T1)).toBeNull();
    expect(h.notices()).toEqual([text]);
  });

  it("without a connection the kept grant serves; a missing grant is forgotten", async () => {
    localStorage.setItem(`sonvex-key-grants-${BOB}`, JSON.stringify({ [T1]: grant() }));
    const offline = harness({ user: BOB, accessible: { [T1]: row() }, grantFails: true, commands: { playback_open: () => PLAYBACK_URL } });
    expect(await offline.sources.resolvePlaybackUrl(T1)).toBe(PLAYBACK_URL);
    const gone = harness({ user: BOB, accessible: { [T1]: row() }, grants: { [T1]: null } });
    expect(await gone.sources.resolvePlaybackUrl(T1)).toBeNull();
    expect(JSON.parse(localStorage.getItem(`sonvex-key-grants-${BOB}`)!)).toEqual({});
  });

  it("a synced original whose file has moved: it leaves the synced set and the offline copy plays", async () => {
    const entry: OfflineEntry = { trackId: T1, file: `${T1}.svxe`, size: 1064, downloadedAt: 1767225600, track: row(), grant: null };
    const h = harness({
      commands: {
        folder_sync_local_files: () => [{ trackId: T1, size: 1000 }],
        downloads_list: () => [entry],
        playback_open: (a) => {
          const args = a.args as { source: { kind: string } };
          if (args.source.kind === "synced") throw new Error("This track's original file has moved or changed.");
          return PLAYBACK_URL;
        },
      },
    });
    await h.sources.loadSyncedSet();
    await h.sources.loadOfflineMap();
    expect(h.sources.isSyncedLocally(T1)).toBe(true);
    h.events.length = 0;
    expect(await h.sources.resolvePlaybackUrl(T1)).toBe(PLAYBACK_URL);
    expect(h.opens().map((o) => [o.source, o.format, o.encryption === null])).toEqual([
      [{ kind: "synced" }, null, true],
      [{ kind: "local", file: `${T1}.svxe` }, "MP3", false],
    ]);
    expect(h.sources.isSyncedLocally(T1)).toBe(false);
    expect(h.sources.isAvailableOffline(T1)).toBe(true);
    expect(h.events.map((e) => e.type)).toEqual(["sonvex:downloads-changed"]);
    expect(h.notices()).toEqual([]);
  });

  it("a shared encrypted track played once online plays offline with the kept grant", async () => {
    const online = harness({ user: BOB, accessible: { [T1]: row() }, grants: { [T1]: grant() }, commands: { playback_open: () => PLAYBACK_URL } });
    await online.sources.resolvePlaybackUrl(T1);
    const entry: OfflineEntry = { trackId: T1, file: `${T1}.svxe`, size: 1064, downloadedAt: 1, track: row(), grant: null };
    const h = harness({ user: BOB, grantFails: true, commands: { downloads_list: () => [entry], playback_open: () => PLAYBACK_URL } });
    await h.sources.loadOfflineMap();
    expect(await h.sources.resolvePlaybackUrl(T1)).toBe(PLAYBACK_URL);
    expect((h.opens()[0].encryption as Record<string, unknown>).grant).toEqual({ wrappedKey: "Z3JhbnQ=", recipientKeyId: KEY });
    expect(h.queries).toEqual([]);
  });
});

describe("offline copies", () => {
  it.each([
    ["a plain track with an upper-case MP3 extension", row({ storage_path: `${ALICE}/${T1}.MP3`, encryption_version: null }), `${T1}.mp3`],
    ["an encrypted track", row(), `${T1}.svxe`],
    ["an encrypted path without the version", row({ encryption_version: null }), `${T1}.svxe`],
    ["no extension", row({ storage_path: `${ALICE}/${T1}`, encryption_version: null }), `${T1}.audio`],
    ["an extension of other characters", row({ storage_path: `${ALICE}/x.m-4_a`, encryption_version: null }), `${T1}.m4a`],
  ])("%s downloads to %s", (_what, r, name) => {
    expect(offlineFileName(r)).toBe(name);
  });

  it("a download passes its row and grant and enters the offline map; its failure's text is the answer", async () => {
    const shared = row();
    const h = harness({
      user: BOB,
      accessible: { [T1]: shared },
      grants: { [T1]: grant() },
      commands: {
        downloads_list: () => [],
        download_track: (a) => {
          const args = a.args as Record<string, unknown>;
          return { trackId: T1, file: args.file, size: 1064, downloadedAt: 2, track: args.track, grant: args.grant };
        },
      },
    });
    expect(await h.sources.download(T1)).toBeNull();
    const args = h.calls.find((c) => c.command === "download_track")!.args.args as Record<string, unknown>;
    expect(args).toEqual({
      userId: BOB,
      trackId: T1,
      url: `http://127.0.0.1:54390/storage/v1/object/sign/tracks/${ALICE}/${T1}.svxe?token=t3600`,
      file: `${T1}.svxe`,
      track: shared,
      grant: grant(),
    });
    expect(h.sources.hasDownload(T1)).toBe(true);

    const broken = harness({ visible: { [T1]: row() }, commands: { downloads_list: () => [], download_track: failing("The download didn't finish. Try again.") } });
    expect(await broken.sources.download(T1)).toBe("The download didn't finish. Try again.");
    expect(await harness({ user: null }).sources.download(T1)).toBe("Sign in first.");
    expect(await harness({ commands: { downloads_list: () => [] } }).sources.download(T1)).toBe("Couldn't find this track.");
  });

  it("a sign-out forgets the offline copies and synced originals at once", async () => {
    const entry: OfflineEntry = { trackId: T1, file: `${T1}.mp3`, size: 9, downloadedAt: 1, track: row({ encryption_version: null, storage_path: "x.mp3" }), grant: null };
    const h = harness({ commands: { downloads_list: () => [entry], folder_sync_local_files: () => [{ trackId: "t2", size: 1 }] } });
    await h.sources.loadOfflineMap();
    await h.sources.loadSyncedSet();
    h.sources.forgetUserState();
    expect([h.sources.isAvailableOffline(T1), h.sources.isAvailableOffline("t2")]).toEqual([false, false]);
  });
});

describe("what a change makes stale", () => {
  // The owner re-uploaded the track: a new file and key.
  const NEW_FILE = "99999999-9999-4999-8999-999999999999";
  const reuploaded = () => row({ file_id: NEW_FILE, key_id: BOB, storage_path: `${ALICE}/${T1}-2.svxe` });
  const openedFile = (h: ReturnType<typeof harness>) => h.opens().map((o) => (o.encryption as { fileId: string }).fileId);

  it.each([
    ["29,999 ms later the row read then is used", 29_999, [FILE, FILE]],
    ["30,000 ms later the row is read again", 30_000, [FILE, NEW_FILE]],
  ])("a track row: %s", async (_what, later, files) => {
    const h = harness({ visible: { [T1]: row() }, commands: { playback_open: () => PLAYBACK_URL } });
    await h.sources.resolvePlaybackUrl(T1);
    h.world.visible[T1] = reuploaded();
    h.clock.now += later;
    await h.sources.resolvePlaybackUrl(T1);
    expect(openedFile(h)).toEqual(files);
    expect(h.notices()).toEqual([]);
  });

  it("sonvex:refresh (a page changed something) has every row read again", async () => {
    const h = harness({ visible: { [T1]: row() }, commands: { playback_open: () => PLAYBACK_URL, downloads_list: () => [], folder_sync_local_files: () => [] } });
    h.sources.start();
    await h.sources.resolvePlaybackUrl(T1);
    h.world.visible[T1] = reuploaded();
    window.dispatchEvent(new Event("sonvex:refresh"));
    await h.sources.resolvePlaybackUrl(T1);
    expect(openedFile(h)).toEqual([FILE, NEW_FILE]);
  });

  it("a new offline copy, and a synced original found or gone, tell who keeps a URL of the track", async () => {
    let files = [{ trackId: "t2", size: 1 }];
    const h = harness({
      visible: { [T1]: row() },
      commands: {
        downloads_list: () => [],
        folder_sync_local_files: () => files,
        download_track: (a) => {
          const args = a.args as Record<string, unknown>;
          return { trackId: T1, file: args.file, size: 1064, downloadedAt: 2, track: args.track, grant: null };
        },
      },
    });
    const told: [string, boolean][] = [];
    h.sources.onSourceGone((id) => told.push([id, h.sources.isAvailableOffline(id)]));
    expect(await h.sources.download(T1)).toBeNull();
    expect(told).toEqual([[T1, true]]);
    await h.sources.loadSyncedSet();
    expect(told).toEqual([[T1, true], ["t2", true]]);
    await h.sources.loadSyncedSet();
    expect(told).toHaveLength(2);
    files = [];
    await h.sources.loadSyncedSet();
    expect(told).toEqual([[T1, true], ["t2", true], ["t2", false]]);
  });

  it("the synced originals are looked at again when the window gains focus; an older answer never wins", async () => {
    let files = [{ trackId: T1, size: 1 }];
    const answers: ((v: unknown) => void)[] = [];
    let held = false;
    const h = harness({
      commands: {
        downloads_list: () => [],
        folder_sync_local_files: () => (held ? new Promise((resolve) => answers.push(resolve)) : files),
      },
    });
    h.sources.start();
    await vi.waitFor(() => expect(h.sources.isSyncedLocally(T1)).toBe(true));
    files = [];
    window.dispatchEvent(new FocusEvent("focus"));
    await vi.waitFor(() => expect(h.sources.isSyncedLocally(T1)).toBe(false));

    held = true;
    const first = h.sources.loadSyncedSet();
    const second = h.sources.loadSyncedSet();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]([]);
    await second;
    answers[0]([{ trackId: T1, size: 1 }]);
    await first;
    expect(h.sources.isSyncedLocally(T1)).toBe(false);
  });

  it("removing an offline copy tells who keeps a URL of it, once the copy is gone from the map", async () => {
    const entry: OfflineEntry = { trackId: T1, file: `${T1}.svxe`, size: 1064, downloadedAt: 1, track: row(), grant: null };
    const h = harness({ commands: { downloads_list: () => [entry], download_remove: () => null } });
    await h.sources.loadOfflineMap();
    const told: [string, boolean][] = [];
    const off = h.sources.onSourceGone((id) => told.push([id, h.sources.hasDownload(id)]));
    await h.sources.removeDownload(T1);
    expect(told).toEqual([[T1, false]]);
    expect(h.calls.filter((c) => c.command === "download_remove").map((c) => c.args)).toEqual([{ userId: ALICE, trackId: T1 }]);
    off();
    await h.sources.removeDownload(T1);
    expect(told).toHaveLength(1);
  });
});

describe("the web-copy source", () => {
  it.each([
    ["nobody signed in", { user: null }, "Sign in first."],
    ["another owner's track", { user: BOB, accessible: { [T1]: row() } }, "Only the track's owner can change web playback."],
    ["a plain track", { visible: { [T1]: row({ encryption_version: null, storage_path: "a/b.mp3" }) } }, "This track isn't encrypted — it already plays on the web."],
    ["no row", {}, "Couldn't load this track. Check your connection."],
  ])("fails for %s", async (_what, w, text) => {
    await expect(harness(w).sources.webPlaybackSource(T1)).rejects.toThrow(text);
  });

  it("is the remote file with the row's key details, without grant", async () => {
    const h = harness({ visible: { [T1]: row() } });
    const s = await h.sources.webPlaybackSource(T1);
    expect(s.source).toEqual({ kind: "remote", url: `http://127.0.0.1:54390/storage/v1/object/sign/tracks/${ALICE}/${T1}.svxe?token=t21600` });
    expect(s.encryption.grant).toBeNull();
  });
});
