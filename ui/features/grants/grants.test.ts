// The grant cycles, the web copies and the saved copies over a fake backend
// client and fake native commands (grants_wrap answers rows in the form its
// native tests show: the item's ids unchanged and the sealed key).
import { describe, expect, it, vi } from "vitest";
import { fakeClient, filterValue, type Query } from "@/features/upload/fake-client";
import { cycleRunner, grantItems, grantPass, type GrantEnv, type MissingGrant } from "./grant-sync";
import { disableWebPlayback, enableWebPlayback, webCopyContentType, webCopyExtension, WEB_COPY_TEXT, type WebCopyEnv } from "./web-copy";
import { saveEncryptedCopy, savedFileName, SAVED_COPY_TEXT, type SavedCopyEnv, type SourceTrack } from "./saved-copy";
import type { WebPlaybackSource } from "@/features/playback/sources";

const OWNER = "11111111-1111-4111-8111-111111111111";
const FILE = "ffffffff-ffff-4fff-8fff-ffffffffffff";
const KEY = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";

const uuid = (n: number) => `00000000-0000-4000-8000-${n.toString(16).padStart(12, "0")}`;

function missing(track: string, recipient: string, file = FILE): MissingGrant {
  return { track_id: track, file_id: file, recipient_user_id: recipient, recipient_key_id: KEY, recipient_public_key: "cHVi" };
}

describe("grant cycles", () => {
  it("runs one further pass for any number of requests during a pass, and each request settles after it", async () => {
    let passes = 0;
    const releases: (() => void)[] = [];
    const request = cycleRunner(
      () =>
        new Promise<void>((resolve) => {
          passes++;
          releases.push(resolve);
        }),
    );
    const settled: string[] = [];
    const first = request().then(() => settled.push("first"));
    await Promise.resolve();
    expect(passes).toBe(1);
    const joined = [request(), request(), request()].map((p, i) => p.then(() => settled.push(`joined ${i}`)));
    releases[0]();
    await vi.waitFor(() => expect(passes).toBe(2));
    expect(settled).toEqual([]);
    releases[1]();
    await Promise.all([first, ...joined]);
    expect(passes).toBe(2);
    expect(settled).toHaveLength(4);
    // A request after the cycle ended starts a new one.
    const later = request();
    await Promise.resolve();
    expect(passes).toBe(3);
    releases[2]();
    await later;
  });

  it("keeps going after a failing pass", async () => {
    let calls = 0;
    const request = cycleRunner(async () => {
      calls++;
      throw new Error("offline");
    });
    await request();
    await request();
    expect(calls).toBe(2);
  });
});

describe("grant items", () => {
  const tracks = [
    { id: uuid(1), file_id: FILE, key_id: KEY, wrapped_file_key: "d3JhcA==" },
    { id: uuid(2), file_id: uuid(99), key_id: KEY, wrapped_file_key: "d3JhcA==" },
    { id: uuid(3), file_id: FILE, key_id: null, wrapped_file_key: "d3JhcA==" },
    { id: uuid(4), file_id: FILE, key_id: KEY, wrapped_file_key: null },
  ];
  it.each([
    ["a current track", uuid(1), 1],
    ["a track re-uploaded since the request", uuid(2), 0],
    ["a track without its key id", uuid(3), 0],
    ["a track without its wrapped key", uuid(4), 0],
    ["a track that is gone", uuid(5), 0],
  ])("%s", (_, track, count) => {
    expect(grantItems([missing(track, uuid(50))], tracks)).toHaveLength(count);
  });

  it("carries the missing grant's file and recipient and the track's key", () => {
    expect(grantItems([missing(uuid(1), uuid(50))], tracks)).toEqual([
      {
        trackId: uuid(1),
        fileId: FILE,
        keyId: KEY,
        wrappedFileKey: "d3JhcA==",
        recipientUserId: uuid(50),
        recipientKeyId: KEY,
        recipientPublicKey: "cHVi",
      },
    ]);
  });
});

describe("a grant pass", () => {
  function world(count: number, failingBatch = -1) {
    const rows = Array.from({ length: count }, (_, i) => missing(uuid(1 + (i % 7)), uuid(100 + i)));
    let upserts = 0;
    const fake = fakeClient({
      user: OWNER,
      rpc: (name) => (name === "missing_track_key_grants" ? { data: rows, error: null } : undefined),
      query: (q) => {
        if (q.table === "tracks") {
          const ids = filterValue(q, "id") as string[];
          return { data: ids.map((id) => ({ id, file_id: FILE, key_id: KEY, wrapped_file_key: "d3JhcA==" })), error: null };
        }
        if (q.op === "upsert") return upserts++ === failingBatch ? { data: null, error: { message: "permission denied" } } : undefined;
        return undefined;
      },
    });
    const wrapCalls: unknown[] = [];
    const errors: unknown[][] = [];
    const env: GrantEnv = {
      client: () => fake.client,
      invoke: async <T,>(command: string, args: Record<string, unknown>) => {
        expect(command).toBe("grants_wrap");
        wrapCalls.push(args);
        const items = args.items as { trackId: string; fileId: string; recipientUserId: string; recipientKeyId: string }[];
        return items.map((i) => ({
          track_id: i.trackId,
          file_id: i.fileId,
          recipient_user_id: i.recipientUserId,
          recipient_key_id: i.recipientKeyId,
          wrapped_key: "Z3JhbnQ=",
        })) as T;
      },
      error: (...args) => errors.push(args),
    };
    return { fake, env, wrapCalls, errors };
  }

  it("stores 250 grants in upserts of 100, 100 and 50 rows, going on after a failed one", async () => {
    const { fake, env, wrapCalls, errors } = world(250, 1);
    await grantPass(env);
    const tracksQuery = fake.queries.find((q) => q.table === "tracks")!;
    expect((filterValue(tracksQuery, "id") as string[]).sort()).toEqual([1, 2, 3, 4, 5, 6, 7].map(uuid));
    expect((wrapCalls[0] as { userId: string }).userId).toBe(OWNER);
    const upserts = fake.queries.filter((q) => q.op === "upsert");
    expect(upserts.map((q) => (q.values as unknown[]).length)).toEqual([100, 100, 50]);
    for (const q of upserts) {
      expect(q.table).toBe("track_key_grants");
      expect(q.options).toEqual({ onConflict: "track_id,recipient_user_id" });
      expect((q.values as { granter_user_id: string }[]).every((r) => r.granter_user_id === OWNER)).toBe(true);
    }
    expect(errors).toEqual([["[grants] upsert failed:", "permission denied"]]);
  });

  it.each([
    ["no session", { user: null }],
    ["nothing missing", { rpc: () => ({ data: [], error: null }) }],
    ["a failed call", { rpc: () => ({ data: null, error: { message: "offline" } }) }],
  ])("does nothing with %s", async (_, opts) => {
    const fake = fakeClient({ user: OWNER, ...opts });
    const invoke = vi.fn();
    await grantPass({ client: () => fake.client, invoke, error: () => {} });
    expect(invoke).not.toHaveBeenCalled();
    expect(fake.queries.filter((q) => q.op === "upsert")).toEqual([]);
  });
});

describe("web copies", () => {
  it.each([
    ["Song.FLAC", "MP3", "flac", "audio/flac"],
    ["take.wave", null, "wave", "audio/wav"],
    ["loop.Aif", null, "aif", "audio/aiff"],
    ["voice.ogg", null, "ogg", "audio/ogg"],
    ["noext", "MPEG", "mp3", "audio/mpeg"],
    ["odd.m-4a", "M4A", "m4a", "audio/mp4"],
    [null, "MPEG 2 layer 3", "mp3", "audio/mpeg"],
    [null, "AAC", "aac", "audio/aac"],
    ["x.weird", null, "weird", "application/octet-stream"],
  ])("%s (format %s) gets .%s as %s", (name, format, ext, type) => {
    expect(webCopyExtension({ original_filename: name, format })).toBe(ext);
    expect(webCopyContentType(ext)).toBe(type);
  });

  const TRACK = uuid(7);
  const source = (web: string | null = null): WebPlaybackSource => ({
    userId: OWNER,
    row: {
      id: TRACK,
      user_id: OWNER,
      title: "Song",
      artist: null,
      format: "FLAC",
      storage_path: `${OWNER}/${TRACK}.svxe`,
      original_filename: "Song.FLAC",
      encryption_version: 1,
      key_id: KEY,
      file_id: FILE,
      wrapped_file_key: "d3JhcA==",
      chunk_size: 65536,
      plaintext_size: 10,
      web_storage_path: web,
    },
    source: { kind: "remote", url: "https://storage.test/signed" },
    encryption: { fileId: FILE, keyId: KEY, wrappedFileKey: "d3JhcA==", chunkSize: 65536, plaintextSize: 10, grant: null },
  });

  function env(fake: ReturnType<typeof fakeClient>, src = source()) {
    const invoked: { command: string; args: Record<string, unknown> }[] = [];
    const forgotten: string[] = [];
    const e: WebCopyEnv = {
      client: () => fake.client,
      invoke: async <T,>(command: string, args: Record<string, unknown>) => {
        invoked.push({ command, args });
        return null as T;
      },
      source: async () => src,
      forgetRow: (id) => forgotten.push(id),
      now: () => new Date("2026-03-01T10:00:00.000Z"),
    };
    return { e, invoked, forgotten };
  }

  it("enabling streams the copy to the owner's web folder and records it", async () => {
    const fake = fakeClient({ user: OWNER });
    const { e, invoked, forgotten } = env(fake);
    await enableWebPlayback(TRACK, e);
    const path = `${OWNER}/web/${TRACK}.flac`;
    expect(invoked).toHaveLength(1);
    expect(invoked[0].command).toBe("web_copy_upload");
    expect(invoked[0].args.args).toMatchObject({
      userId: OWNER,
      trackId: TRACK,
      path,
      contentType: "audio/flac",
      accessToken: "access-token",
      source: { kind: "remote", url: "https://storage.test/signed" },
    });
    const update = fake.queries.find((q) => q.op === "update")!;
    expect(update.values).toEqual({ web_storage_path: path, web_enabled_at: "2026-03-01T10:00:00.000Z" });
    expect(filterValue(update, "id")).toBe(TRACK);
    expect(forgotten).toEqual([TRACK]);
  });

  it("enabling a track that has a copy does nothing; a failed record removes the uploaded copy", async () => {
    const has = fakeClient({ user: OWNER });
    const first = env(has, source(`${OWNER}/web/${TRACK}.flac`));
    await enableWebPlayback(TRACK, first.e);
    expect(first.invoked).toEqual([]);

    const failing = fakeClient({ user: OWNER, query: (q) => (q.op === "update" ? { data: null, error: { message: "row refused" } } : undefined) });
    await expect(enableWebPlayback(TRACK, env(failing).e)).rejects.toThrow("row refused");
    expect(failing.storage).toEqual([{ bucket: "tracks", op: "remove", path: [`${OWNER}/web/${TRACK}.flac`] }]);
  });

  const withCopy = (removal: "ok" | "error" | "throws") =>
    fakeClient({
      user: OWNER,
      query: (q: Query) =>
        q.op === "select" ? { data: { web_storage_path: `${OWNER}/web/${TRACK}.mp3`, web_enabled_at: "2026-01-02T03:04:05+00:00" }, error: null } : undefined,
      storage: (c) => {
        if (c.op !== "remove" || removal === "ok") return undefined;
        if (removal === "throws") throw new TypeError("Failed to fetch");
        return { data: null, error: { message: "Internal Server Error" } };
      },
    });

  it("disabling clears the row and deletes the copy", async () => {
    const fake = withCopy("ok");
    await disableWebPlayback(TRACK, env(fake).e);
    expect(fake.queries.filter((q) => q.op === "update").map((q) => q.values)).toEqual([{ web_storage_path: null, web_enabled_at: null }]);
    expect(fake.storage).toEqual([{ bucket: "tracks", op: "remove", path: [`${OWNER}/web/${TRACK}.mp3`] }]);
  });

  it.each(["error", "throws"] as const)("a copy that cannot be deleted (%s) keeps the row's path and says so", async (removal) => {
    const fake = withCopy(removal);
    await expect(disableWebPlayback(TRACK, env(fake).e)).rejects.toThrow(WEB_COPY_TEXT.notRemoved);
    const updates = fake.queries.filter((q) => q.op === "update").map((q) => q.values);
    expect(updates.at(-1)).toEqual({ web_storage_path: `${OWNER}/web/${TRACK}.mp3`, web_enabled_at: "2026-01-02T03:04:05+00:00" });
  });

  it("disabling fails with the backend's message when the row cannot be read or cleared, and deletes nothing", async () => {
    const unread = fakeClient({ user: OWNER, query: () => ({ data: null, error: { message: "JWT expired" } }) });
    await expect(disableWebPlayback(TRACK, env(unread).e)).rejects.toThrow("JWT expired");
    const uncleared = fakeClient({
      user: OWNER,
      query: (q) =>
        q.op === "select"
          ? { data: { web_storage_path: `${OWNER}/web/${TRACK}.mp3`, web_enabled_at: null }, error: null }
          : { data: null, error: { message: "update refused" } },
    });
    await expect(disableWebPlayback(TRACK, env(uncleared).e)).rejects.toThrow("update refused");
    expect([...unread.storage, ...uncleared.storage]).toEqual([]);
  });
});

describe("saved copies", () => {
  it.each([
    ['A/B: "C"?', "FLAC", 'A_B_ _C__.flac'],
    ["x<y>|z*\\", "AAC", "x_y__z__.m4a"],
    ["", "MP4", "track.m4a"],
    [null, "OGG", "track.mp3"],
    ["Wave", "wav", "Wave.wav"],
  ])("%s (%s) is saved as %s", (title, format, name) => {
    expect(savedFileName(title, format)).toBe(name);
  });

  const SOURCE: SourceTrack = {
    id: uuid(70),
    title: "Shared",
    artist: "Them",
    album: null,
    format: "MP3",
    duration: 12,
    bitrate: 128,
    cover_art_path: `${uuid(71)}/${uuid(70)}.jpg`,
  };

  function saving(copies: { id: string; storage_path: string; encryption_version: number | null }[]) {
    const fake = fakeClient({
      user: OWNER,
      query: (q) => (q.op === "select" && q.table === "tracks" ? { data: copies[0] ?? null, error: null } : undefined),
    });
    const uploads: unknown[] = [];
    const events: string[] = [];
    const e: SavedCopyEnv = {
      client: () => fake.client,
      resolvePlaybackUrl: async () => "http://127.0.0.1:4000/s/token",
      fetch: async (url: string) =>
        url.includes("/storage/v1/object/public/covers/")
          ? new Response(new Uint8Array([0xff, 0xd8, 0xff, 9]), { headers: { "Content-Type": "image/jpeg" } })
          : new Response(new Uint8Array([1, 2, 3]), { headers: { "Content-Type": "audio/mpeg" } }),
      upload: async (input) => {
        uploads.push(input);
        return { trackId: uuid(80) };
      },
      dispatch: (ev) => events.push(ev.type),
    };
    return { fake, e, uploads, events };
  }

  it("uploads the decrypted audio as an own track that names its source, with its own copy of the cover", async () => {
    const { fake, e, uploads, events } = saving([]);
    const asked: string[] = [];
    expect(await saveEncryptedCopy(SOURCE, { ...e, fetch: (url) => (asked.push(url), e.fetch(url)) })).toBe(uuid(80));
    const input = uploads[0] as { file: File; meta: unknown; info: unknown; cover: File | null; userId: string };
    expect(input.file.name).toBe("Shared.mp3");
    expect(input.file.size).toBe(3);
    expect(input.meta).toEqual({ title: "Shared", artist: "Them", album: "", year: "" });
    expect(input.info).toEqual({ duration: 12, bitrate: 128, format: "MP3", bpm: null });
    // The picture comes from the source's public address and is uploaded
    // with the copy, under the saver's folder.
    expect(asked[1]).toMatch(new RegExp(`/storage/v1/object/public/covers/${SOURCE.cover_art_path}$`));
    expect(input.cover?.type).toBe("image/jpeg");
    expect([...new Uint8Array(await input.cover!.arrayBuffer())]).toEqual([0xff, 0xd8, 0xff, 9]);
    const update = fake.queries.find((q) => q.op === "update")!;
    expect(update.values).toEqual({ source_track_id: SOURCE.id });
    expect(filterValue(update, "id")).toBe(uuid(80));
    expect(events).toEqual(["sonvex:refresh"]);
  });

  it.each([
    ["no cover", { ...SOURCE, cover_art_path: null }, undefined],
    ["a cover that is gone", SOURCE, async () => new Response("", { status: 400 })],
    ["a cover that cannot be fetched", SOURCE, async () => Promise.reject(new TypeError("Failed to fetch"))],
    ["a cover that is not a picture", SOURCE, async () => new Response("<svg/>", { headers: { "Content-Type": "text/html" } })],
  ])("saves the copy without a cover with %s", async (_, source, coverAnswer) => {
    const { e, uploads } = saving([]);
    const fetch = (url: string) => (coverAnswer && url.includes("/covers/") ? coverAnswer() : e.fetch(url));
    expect(await saveEncryptedCopy(source, { ...e, fetch })).toBe(uuid(80));
    expect((uploads[0] as { cover: unknown }).cover).toBeNull();
  });

  it.each([
    ["an encrypted copy", { id: uuid(81), storage_path: `${OWNER}/${uuid(81)}.svxe`, encryption_version: 1 }],
    ["a plain copy", { id: uuid(81), storage_path: `${OWNER}/${uuid(81)}.mp3`, encryption_version: null }],
  ])("a second save answers the first copy when it is %s", async (_, copy) => {
    const { e, uploads } = saving([copy]);
    expect(await saveEncryptedCopy(SOURCE, e)).toBe(uuid(81));
    expect(uploads).toEqual([]);
  });

  it("replaces a copy named as encrypted without its details", async () => {
    const broken = { id: uuid(81), storage_path: `${OWNER}/${uuid(81)}.svxe`, encryption_version: null };
    const { fake, e } = saving([broken]);
    expect(await saveEncryptedCopy(SOURCE, e)).toBe(uuid(80));
    expect(fake.storage).toEqual([{ bucket: "tracks", op: "remove", path: [broken.storage_path] }]);
    const del = fake.queries.find((q) => q.op === "delete")!;
    expect(filterValue(del, "id")).toBe(uuid(81));
  });

  it.each([
    ["no playable URL", { resolvePlaybackUrl: async () => null }, SAVED_COPY_TEXT.notUnlocked],
    ["a failing status", { fetch: async () => new Response("", { status: 502 }) }, SAVED_COPY_TEXT.unreadable],
    ["a failed fetch", { fetch: async () => Promise.reject(new TypeError("Failed to fetch")) }, SAVED_COPY_TEXT.unreadable],
  ])("fails with %s", async (_, over, text) => {
    const { e, uploads } = saving([]);
    await expect(saveEncryptedCopy(SOURCE, { ...e, ...over })).rejects.toThrow(text);
    expect(uploads).toEqual([]);
  });
});
