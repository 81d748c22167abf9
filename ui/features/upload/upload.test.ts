// Fingerprints, duplicate checks and stored uploads over a fake backend
// client and fake native commands (answers as the upload and dedupe
// commands' native tests show them). Expected digests come from Node's own
// SHA-256 over the bytes that the fingerprint rule names.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { fakeClient, filterValue, type FakeClientOptions } from "./fake-client";
import {
  DuplicateTrackError,
  findDuplicateTrack,
  fingerprint,
  uploadTrack,
  UploadFailure,
  UPLOAD_TEXT,
  type UploadEnv,
  type UploadInput,
} from "./upload";

const USER = "11111111-1111-4111-8111-111111111111";
const TRACK = "22222222-2222-4222-8222-222222222222";
const KEY = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
const K1 = `k1:${"ab".repeat(32)}`;

const bytes = (n: number) => {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = (i * 7 + (i >> 12)) & 0xff;
  return out;
};

const sha = (...parts: Uint8Array[]) => {
  const h = createHash("sha256");
  for (const p of parts) h.update(p);
  return h.digest("hex");
};

describe("fingerprint", () => {
  it("hashes a file of exactly 8 MiB whole", async () => {
    const b = bytes(8_388_608);
    expect(await fingerprint(new Blob([b]))).toBe(sha(b));
  });

  it("hashes a larger file as its first and last 4 MiB and its size in decimal", async () => {
    const b = bytes(8_388_609);
    const expected = sha(b.subarray(0, 4_194_304), b.subarray(8_388_609 - 4_194_304), new TextEncoder().encode("8388609"));
    expect(await fingerprint(new Blob([b]))).toBe(expected);
    expect(expected).not.toBe(sha(b));
  });
});

type Keys = { local: string | null; row: "none" | "some" | "failed" };

function setup(keys: Keys, opts: FakeClientOptions & { duplicate?: string } = {}) {
  const invoked: { command: string; args?: Record<string, unknown> }[] = [];
  const appended: number[] = [];
  const warnings: unknown[][] = [];
  const fake = fakeClient({
    user: USER,
    ...opts,
    query: (q) => {
      const own = opts.query?.(q);
      if (own) return own;
      if (q.table === "user_keys") {
        if (keys.row === "failed") return { data: null, error: { message: "Failed to fetch" } };
        return { data: keys.row === "some" ? { key_id: KEY } : null, error: null };
      }
      if (q.table === "tracks" && q.op === "select") return { data: opts.duplicate ? { id: opts.duplicate } : null, error: null };
      return undefined;
    },
  });
  const env: UploadEnv = {
    client: () => fake.client,
    invoke: async <T,>(command: string, args?: Record<string, unknown>) => {
      invoked.push({ command, args });
      if (command === "dedupe_tag") return K1 as T;
      if (command === "upload_begin") return "0b9f3c1e-7d4a-4e8b-9c2d-1a2b3c4d5e6f" as T;
      if (command === "upload_finish") {
        return {
          storage_path: `${USER}/${TRACK}.svxe`,
          encryption_version: 1,
          key_id: KEY,
          file_id: "ffffffff-ffff-4fff-8fff-ffffffffffff",
          wrapped_file_key: "c2VhbGVk",
          chunk_size: 65536,
          plaintext_size: 20_000_000,
          encrypted_size: 20_004_848,
        } as T;
      }
      return null as T;
    },
    append: async (_token, b) => {
      appended.push(b.byteLength);
    },
    localKeyId: async () => keys.local,
    randomId: () => TRACK,
    backendUrl: () => "http://127.0.0.1:54321",
    anonKey: () => "anon",
    warn: (...args) => warnings.push(args),
  };
  return { fake, env, invoked, appended, warnings };
}

const file = (name: string, size = 1000, type = "audio/mpeg") => new File([bytes(size)], name, { type });

const input = (f: File, over: Partial<UploadInput> = {}): UploadInput => ({
  file: f,
  userId: USER,
  meta: { title: "", artist: "", album: "", year: "" },
  info: { duration: 0, bitrate: 0, format: "", bpm: null },
  cover: null,
  ...over,
});

describe("duplicate check", () => {
  it.each([
    ["with the key on this computer: the keyed tag", { local: KEY, row: "some" }, K1],
    ["an account without any key: the plain tag", { local: null, row: "none" }, "p1:"],
    ["a key elsewhere: no tag", { local: null, row: "some" }, null],
    ["an unreadable key table: no tag", { local: null, row: "failed" }, null],
  ] as const)("%s", async (_, keys, tag) => {
    const f = file("a.mp3");
    const { fake, env } = setup(keys);
    const found = await findDuplicateTrack(f, USER, env);
    expect(found.duplicateId).toBeNull();
    const q = fake.queries.find((x) => x.table === "tracks")!;
    expect(filterValue(q, "user_id")).toBe(USER);
    if (tag === null) {
      expect(found.tag).toBeNull();
      expect([filterValue(q, "original_filename"), filterValue(q, "file_size")]).toEqual(["a.mp3", 1000]);
    } else {
      const expected = tag === "p1:" ? `p1:${sha(bytes(1000))}` : tag;
      expect(found.tag).toBe(expected);
      expect(filterValue(q, "content_hash")).toBe(expected);
      expect(filterValue(q, "original_filename")).toBeUndefined();
    }
  });

  it("a failed lookup is an error, not a missing duplicate", async () => {
    const { env } = setup({ local: null, row: "none" }, { query: (q) => (q.table === "tracks" ? { data: null, error: { message: "x" } } : undefined) });
    await expect(findDuplicateTrack(file("a.mp3"), USER, env)).rejects.toThrow(UPLOAD_TEXT.noConnection);
  });
});

describe("upload", () => {
  it("refuses a duplicate with the id of the track that holds it, and stores nothing", async () => {
    const { env, fake, invoked } = setup({ local: KEY, row: "some" }, { duplicate: "33333333-3333-4333-8333-333333333333" });
    const failure = await uploadTrack(input(file("copy with another name.mp3")), env).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DuplicateTrackError);
    expect((failure as DuplicateTrackError).message).toBe("This track is already in your library.");
    expect((failure as DuplicateTrackError).trackId).toBe("33333333-3333-4333-8333-333333333333");
    expect(invoked.map((c) => c.command)).toEqual(["dedupe_tag"]);
    expect(fake.storage).toEqual([]);
  });

  it.each([
    ["a key on another computer", "some", UPLOAD_TEXT.unlockFirst],
    ["an unreadable key table", "failed", UPLOAD_TEXT.noConnection],
  ] as const)("without the key here and %s it fails and stores nothing", async (_, row, text) => {
    const { env, fake } = setup({ local: null, row });
    await expect(uploadTrack(input(file("a.mp3")), env)).rejects.toThrow(text);
    expect(fake.storage).toEqual([]);
    expect(fake.queries.filter((q) => q.op === "insert")).toEqual([]);
  });

  it.each([
    ["Song.FLAC", `${USER}/${TRACK}.flac`],
    ["no extension", `${USER}/${TRACK}.mp3`],
  ])("stores %s plain for an account without a key, with its tag in the row", async (name, path) => {
    const { env, fake } = setup({ local: null, row: "none" });
    const f = file(name, 1000);
    const result = await uploadTrack(
      input(f, { meta: { title: "", artist: " ", album: "LP", year: "1999" }, info: { duration: 61, bitrate: 0, format: "FLAC", bpm: 120 } }),
      env,
    );
    expect(result.stored).toEqual({ storage_path: path, extra: {}, shareWaveform: true });
    expect(fake.storage[0]).toMatchObject({ bucket: "tracks", op: "upload", path, options: { upsert: false } });
    const insert = fake.queries.find((q) => q.op === "insert")!;
    expect(insert.values).toEqual({
      id: TRACK,
      user_id: USER,
      title: name === "Song.FLAC" ? "Song" : "no extension",
      artist: null,
      album: "LP",
      year: 1999,
      duration: 61,
      bitrate: null,
      format: "FLAC",
      bpm: 120,
      file_size: 1000,
      storage_path: path,
      original_filename: name,
      cover_art_path: null,
      content_hash: `p1:${sha(bytes(1000))}`,
    });
    expect(fake.queries.filter((q) => q.op === "update")).toEqual([]);
  });

  it("cuts a title, artist or album tag longer than the backend keeps to 200 characters", async () => {
    const { env, fake } = setup({ local: null, row: "none" });
    // 201 characters, the last an emoji of two UTF-16 units; 250 plain.
    const long = "é".repeat(200) + "🎵";
    await uploadTrack(input(file("a.mp3"), { meta: { title: long, artist: "a".repeat(250), album: "b".repeat(200), year: "" } }), env);
    const row = fake.queries.find((q) => q.op === "insert")!.values as Record<string, string>;
    expect([row.title, row.artist, row.album]).toEqual(["é".repeat(200), "a".repeat(200), "b".repeat(200)]);
  });

  it("sends a 20,000,000-byte file in slices of 8 MiB and records the encryption columns", async () => {
    const { env, fake, invoked, appended } = setup({ local: KEY, row: "some" });
    const result = await uploadTrack(input(file("big.wav", 20_000_000, "audio/wav")), env);
    expect(appended).toEqual([8_388_608, 8_388_608, 3_222_784]);
    expect(invoked.find((c) => c.command === "upload_finish")!.args).toEqual({
      args: {
        token: "0b9f3c1e-7d4a-4e8b-9c2d-1a2b3c4d5e6f",
        userId: USER,
        trackId: TRACK,
        supabaseUrl: "http://127.0.0.1:54321",
        anonKey: "anon",
        accessToken: "access-token",
      },
    });
    expect(result.stored.shareWaveform).toBe(false);
    const row = fake.queries.find((q) => q.op === "insert")!.values as Record<string, unknown>;
    expect(row).toMatchObject({
      storage_path: `${USER}/${TRACK}.svxe`,
      encryption_version: 1,
      key_id: KEY,
      wrapped_file_key: "c2VhbGVk",
      chunk_size: 65536,
      plaintext_size: 20_000_000,
      encrypted_size: 20_004_848,
      content_hash: K1,
    });
    expect(fake.storage).toEqual([]);
  }, 60_000);

  it("a slice that cannot be sent cancels the staged upload", async () => {
    const { env, invoked } = setup({ local: KEY, row: "some" });
    const failing = { ...env, append: async () => Promise.reject(new Error("Unknown upload")) };
    await expect(uploadTrack(input(file("a.mp3")), failing)).rejects.toThrow("Couldn't read the file: Unknown upload");
    expect(invoked.map((c) => c.command)).toEqual(["dedupe_tag", "upload_begin", "upload_cancel"]);
    expect(invoked.at(-1)!.args).toEqual({ token: "0b9f3c1e-7d4a-4e8b-9c2d-1a2b3c4d5e6f" });
  });

  it("a refused row removes the stored file and cover and fails with the backend's message", async () => {
    const { env, fake } = setup(
      { local: null, row: "none" },
      { query: (q) => (q.op === "insert" ? { data: null, error: { message: "new row violates row-level security policy" } } : undefined) },
    );
    const cover = new File([new Uint8Array([0xff, 0xd8, 0xff])], "cover.jpg", { type: "image/jpeg" });
    await expect(uploadTrack(input(file("a.mp3"), { cover }), env)).rejects.toThrow("new row violates row-level security policy");
    expect(fake.storage.map((c) => [c.bucket, c.op, c.path])).toEqual([
      ["tracks", "upload", `${USER}/${TRACK}.mp3`],
      ["covers", "upload", `${USER}/${TRACK}.jpeg`],
      ["tracks", "remove", [`${USER}/${TRACK}.mp3`]],
      ["covers", "remove", [`${USER}/${TRACK}.jpeg`]],
    ]);
  });

  it("a cover that cannot be stored stops the upload: the user is told, and the file goes", async () => {
    const { env, fake, warnings } = setup(
      { local: null, row: "none" },
      { storage: (c) => (c.bucket === "covers" && c.op === "upload" ? { data: null, error: { message: "too big" } } : undefined) },
    );
    const cover = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "cover.png", { type: "image/png" });
    const failure = await uploadTrack(input(file("a.mp3"), { cover }), env).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(UploadFailure);
    expect((failure as UploadFailure).message).toBe(UPLOAD_TEXT.coverFailed);
    expect((failure as UploadFailure).coverFailed).toBe(true);
    expect((failure as UploadFailure).leftover).toBeNull();
    expect(warnings).toEqual([["[upload] cover upload failed", "too big"]]);
    expect(fake.queries.filter((q) => q.op === "insert")).toEqual([]);
    // The cover's upload may have stored it before its answer was lost.
    expect(fake.storage.filter((c) => c.op === "remove").map((c) => [c.bucket, c.path])).toEqual([
      ["tracks", [`${USER}/${TRACK}.mp3`]],
      ["covers", [`${USER}/${TRACK}.png`]],
    ]);
  });
});

// What the backend holds after a write whose answer did not come back
// decides what the page does: a row that was made is the upload's success;
// objects no row names go; what cannot be read is settled by the next
// attempt.
describe("an upload whose answer is lost", () => {
  const lost = { data: null, error: { message: "TypeError: Failed to fetch" } };
  const heldRow = { storage_path: `${USER}/${TRACK}.mp3`, encryption_version: null };

  it.each([
    ["the row was made", heldRow, "done", []],
    ["the row was not made", null, "failed", [["tracks", [`${USER}/${TRACK}.mp3`]]]],
  ] as const)("an insert without an answer when %s", async (_, row, outcome, removed) => {
    const { env, fake } = setup(
      { local: null, row: "none" },
      {
        query: (q) => {
          if (q.op === "insert") return lost;
          if (q.table === "tracks" && q.op === "select" && filterValue(q, "id") === TRACK) return { data: row, error: null };
          return undefined;
        },
      },
    );
    const result = await uploadTrack(input(file("a.mp3")), env).then(
      (r) => r,
      (e: unknown) => e,
    );
    if (outcome === "done") expect(result).toMatchObject({ trackId: TRACK });
    else expect((result as Error).message).toBe(UPLOAD_TEXT.rowFailed);
    expect(fake.storage.filter((c) => c.op === "remove").map((c) => [c.bucket, c.path])).toEqual(removed);
  });

  it("when the row cannot be read either, nothing is removed, and the retry finds the row", async () => {
    let reachable = false;
    const { env, fake } = setup(
      { local: null, row: "none" },
      {
        query: (q) => {
          if (q.op === "insert") return lost;
          if (q.table === "tracks" && q.op === "select" && filterValue(q, "id") === TRACK) return reachable ? { data: heldRow, error: null } : lost;
          return undefined;
        },
      },
    );
    const failure = (await uploadTrack(input(file("a.mp3")), env).catch((e: unknown) => e)) as UploadFailure;
    expect(failure.message).toBe(UPLOAD_TEXT.unsettled);
    expect(failure.leftover).toEqual({ trackId: TRACK, userId: USER, objects: [{ bucket: "tracks", path: `${USER}/${TRACK}.mp3` }], rowUnknown: true });
    expect(fake.storage.filter((c) => c.op === "remove")).toEqual([]);

    // Still unreadable: the retry keeps what it knows.
    const again = (await uploadTrack(input(file("a.mp3"), { leftover: failure.leftover }), env).catch((e: unknown) => e)) as UploadFailure;
    expect([again.message, again.leftover]).toEqual([UPLOAD_TEXT.unsettled, failure.leftover]);

    reachable = true;
    const uploads = fake.storage.filter((c) => c.op === "upload").length;
    expect(await uploadTrack(input(file("a.mp3"), { leftover: failure.leftover }), env)).toMatchObject({ trackId: TRACK, stored: { storage_path: `${USER}/${TRACK}.mp3`, shareWaveform: true } });
    // Nothing was stored a second time.
    expect(fake.storage.filter((c) => c.op === "upload")).toHaveLength(uploads);
    expect(fake.queries.filter((q) => q.op === "insert")).toHaveLength(1);
  });

  it("a file upload without an answer removes what it may have stored; what stays is removed by the retry", async () => {
    let removals = 0;
    const { env, fake } = setup(
      { local: null, row: "none" },
      {
        storage: (c) => {
          if (c.op === "upload" && c.bucket === "tracks") return { data: null, error: Object.assign(new Error("Failed to fetch"), { name: "StorageUnknownError" }) };
          if (c.op === "remove" && removals++ === 0) return { data: null, error: { message: "Internal Server Error", status: 500 } as never };
          return undefined;
        },
      },
    );
    const failure = (await uploadTrack(input(file("a.mp3")), env).catch((e: unknown) => e)) as UploadFailure;
    expect(failure.message).toBe(UPLOAD_TEXT.fileFailed);
    expect(failure.leftover).toEqual({ trackId: TRACK, userId: USER, objects: [{ bucket: "tracks", path: `${USER}/${TRACK}.mp3` }], rowUnknown: false });
    const removesBefore = fake.storage.filter((c) => c.op === "remove").length;
    await uploadTrack(input(file("a.mp3"), { leftover: failure.leftover }), env).catch(() => {});
    expect(fake.storage.filter((c) => c.op === "remove").slice(removesBefore, removesBefore + 1).map((c) => c.path)).toEqual([[`${USER}/${TRACK}.mp3`]]);
  });
});
