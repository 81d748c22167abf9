// The storage face through storage-js as the page calls it, and through
// plain HTTP as the native core and the web view's media stack do: uploads,
// policies deciding every access, signed and public URLs, byte ranges,
// limits and names.
import { describe, expect, it } from "vitest";
import { createClient } from "@supabase/supabase-js";
import { request as httpRequest } from "node:http";
import { readdir, readFile, stat } from "node:fs/promises";
import { createHash } from "node:crypto";
import path from "node:path";
import WebSocket from "ws";
import { sql, useBackend } from "./harness.js";

const ctx = useBackend();
const ALICE = "11111111-1111-4111-8111-111111111111";
const BOB = "22222222-2222-4222-8222-222222222222";

// A private bucket of per-user folders, and a public one the owner writes.
// The project's own buckets and object policies (migrations) make way for
// these, so that the face is tested on its own.
async function buckets(opts: { coversLimit?: number } = {}) {
  await sql(ctx.b, `
    do $$ declare p record; begin
      for p in select policyname from pg_policies where schemaname = 'storage' and tablename = 'objects' loop
        execute format('drop policy %I on storage.objects', p.policyname);
      end loop;
    end $$;
    delete from storage.buckets;`);
  await sql(ctx.b, `insert into storage.buckets (id, name, public) values ('tracks', 'tracks', false)`);
  await sql(ctx.b, `insert into storage.buckets (id, name, public, file_size_limit) values ('covers', 'covers', true, $1)`, [opts.coversLimit ?? null]);
  await sql(ctx.b, `
    create policy "own tracks read" on storage.objects for select to authenticated
      using (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text);
    create policy "own tracks write" on storage.objects for insert to authenticated
      with check (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text);
    create policy "own tracks replace" on storage.objects for update to authenticated
      using (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text)
      with check (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text);
    create policy "own tracks remove" on storage.objects for delete to authenticated
      using (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text);
    create policy "covers read" on storage.objects for select using (bucket_id = 'covers');
    create policy "own covers write" on storage.objects for insert to authenticated
      with check (bucket_id = 'covers' and (storage.foldername(name))[1] = auth.uid()::text);
    create policy "own covers replace" on storage.objects for update to authenticated
      using (bucket_id = 'covers' and (storage.foldername(name))[1] = auth.uid()::text);`);
}

function token(sub: string, expiresIn = 3600): string {
  const now = ctx.b.services.clock.nowSeconds();
  return ctx.b.services.signToken({ sub, role: "authenticated", aud: "authenticated", iat: now, exp: now + expiresIn, aal: "aal1" });
}

// A client carrying a user's access token, as the page's client does once
// signed in.
function as(sub: string) {
  const t = token(sub);
  return createClient(ctx.b.url, ctx.b.anonKey, {
    accessToken: async () => t,
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
}

function bytes(n: number, seed = 7): Buffer<ArrayBuffer> {
  const b = Buffer.alloc(n);
  let x = seed;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    b[i] = x >> 16;
  }
  return b;
}

async function rows(bucket: string) {
  return sql<{ name: string; metadata: Record<string, unknown> }>(
    ctx.b,
    `select name, metadata from storage.objects where bucket_id = $1 order by name`,
    [bucket],
  );
}

// Every file under the storage directory, temporary ones included.
async function filesOnDisk(): Promise<string[]> {
  const root = ctx.b.services.config.storageDir;
  const out: string[] = [];
  async function walk(dir: string) {
    for (const e of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) await walk(p);
      else out.push(path.relative(root, p));
    }
  }
  await walk(root);
  return out.sort();
}

// The native core's upload: a raw body of fixed length.
function nativeUpload(objectPath: string, body: Buffer<ArrayBuffer>, opts: { upsert: boolean; bearer?: string; type?: string }) {
  return fetch(`${ctx.b.url}/storage/v1/object/${objectPath}`, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${opts.bearer ?? token(ALICE)}`,
      apikey: ctx.b.anonKey,
      "Content-Type": opts.type ?? "application/octet-stream",
      "Content-Length": String(body.length),
      "x-upsert": String(opts.upsert),
    },
    body,
  });
}

describe("uploads", () => {
  it("take a File as multipart, refuse a duplicate name, and replace it with upsert", async () => {
    await buckets();
    const alice = as(ALICE);
    const first = bytes(5000, 1);
    const up = await alice.storage.from("tracks").upload(`${ALICE}/t1.mp3`, new File([first], "song.mp3", { type: "audio/mpeg" }));
    expect(up.error).toBeNull();
    const [row] = await sql<{ id: string; owner: string }>(ctx.b, `select id, owner from storage.objects where name = $1`, [`${ALICE}/t1.mp3`]);
    expect(up.data).toEqual({ path: `${ALICE}/t1.mp3`, id: row.id, fullPath: `tracks/${ALICE}/t1.mp3` });
    expect(row.owner).toBe(ALICE);
    expect((await rows("tracks"))[0].metadata).toMatchObject({ size: 5000, mimetype: "audio/mpeg", cacheControl: "max-age=3600" });
    expect(await readFile(path.join(ctx.b.services.config.storageDir, "tracks", ALICE, "t1.mp3"))).toEqual(first);

    const again = await alice.storage.from("tracks").upload(`${ALICE}/t1.mp3`, new Blob([bytes(10, 2)]));
    expect(again.error).toMatchObject({ message: "The resource already exists", status: 400, statusCode: "409" });

    const second = bytes(3000, 3);
    const replaced = await alice.storage.from("tracks").upload(`${ALICE}/t1.mp3`, new Blob([second]), { upsert: true });
    expect(replaced.error).toBeNull();
    expect(replaced.data?.id).toBe(row.id);
    const got = await alice.storage.from("tracks").download(`${ALICE}/t1.mp3`);
    expect(Buffer.from(await got.data!.arrayBuffer())).toEqual(second);
    // A part without a type (a file of unknown extension) is stored as bytes.
    expect(await rows("tracks")).toEqual([
      { name: `${ALICE}/t1.mp3`, metadata: expect.objectContaining({ size: 3000, mimetype: "application/octet-stream" }) },
    ]);
    expect(await filesOnDisk()).toEqual([`tracks/${ALICE}/t1.mp3`]);
  });

  it("take the native core's raw bodies: answered {Key, Id}, a web copy overwritten with x-upsert", async () => {
    await buckets();
    const enc = bytes(3 << 20, 4);
    const res = await nativeUpload(`tracks/${ALICE}/t2.svxe`, enc, { upsert: false });
    expect(res.status).toBe(200);
    const [row] = await sql<{ id: string }>(ctx.b, `select id from storage.objects where name = $1`, [`${ALICE}/t2.svxe`]);
    expect(await res.json()).toEqual({ Key: `tracks/${ALICE}/t2.svxe`, Id: row.id });
    const back = await fetch(`${ctx.b.url}/storage/v1/object/tracks/${ALICE}/t2.svxe`, { headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${token(ALICE)}` } });
    expect(back.headers.get("etag")).toBe(`"${createHash("md5").update(enc).digest("hex")}"`);
    expect(Buffer.from(await back.arrayBuffer()).equals(enc)).toBe(true);

    const web = `tracks/${ALICE}/web/t2.mp3`;
    for (const seed of [5, 6]) {
      const copy = await nativeUpload(web, bytes(2000, seed), { upsert: true, type: "audio/mpeg" });
      expect(copy.status).toBe(200);
    }
    const dup = await nativeUpload(web, bytes(10), { upsert: false });
    expect(dup.status).toBe(400);
    expect(await dup.json()).toMatchObject({ statusCode: "409", error: "Duplicate", message: "The resource already exists" });
    const got = await as(ALICE).storage.from("tracks").download(`${ALICE}/web/t2.mp3`);
    expect(Buffer.from(await got.data!.arrayBuffer())).toEqual(bytes(2000, 6));
    expect(got.data!.type).toBe("audio/mpeg");
  });

  it("cut off mid-body store nothing", async () => {
    await buckets();
    const u = new URL(ctx.b.url);
    const r = httpRequest({
      host: u.hostname,
      port: u.port,
      method: "POST",
      path: `/storage/v1/object/tracks/${ALICE}/cut.svxe`,
      headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${token(ALICE)}`, "Content-Type": "application/octet-stream", "Content-Length": 1 << 20 },
    });
    r.on("error", () => undefined);
    r.write(bytes(100_000));
    // Once the backend is writing the upload, the client goes away.
    const uploads = path.join(ctx.b.services.config.storageDir, ".uploads");
    const started = async () => {
      for (const n of await readdir(uploads).catch(() => [])) if ((await stat(path.join(uploads, n))).size > 0) return true;
      return false;
    };
    while (!(await started())) await new Promise((res) => setTimeout(res, 10));
    r.destroy();
    while ((await filesOnDisk()).length > 0) await new Promise((res) => setTimeout(res, 10));
    expect(await rows("tracks")).toEqual([]);
  });

  it("over the bucket's size limit answer 413 and write nothing", async () => {
    await buckets({ coversLimit: 1000 });
    const raw = await nativeUpload(`covers/${ALICE}/big.png`, bytes(1001), { upsert: true, type: "image/png" });
    expect(raw.status).toBe(413);
    expect(await raw.json()).toMatchObject({ statusCode: "413", message: "The object exceeded the maximum allowed size" });
    // Multipart: the limit is the file's, found while it streams.
    const multi = await as(ALICE).storage.from("covers").upload(`${ALICE}/big.png`, new Blob([bytes(1001)], { type: "image/png" }), { upsert: true });
    expect(multi.error).toMatchObject({ status: 413, message: "The object exceeded the maximum allowed size" });
    expect(await rows("covers")).toEqual([]);
    expect(await filesOnDisk()).toEqual([]);

    const fits = await as(ALICE).storage.from("covers").upload(`${ALICE}/ok.png`, new Blob([bytes(1000)], { type: "image/png" }));
    expect(fits.error).toBeNull();
  });
});

describe("another user", () => {
  it("can neither write into, read, sign nor remove a user's objects, and a refused write stores nothing", async () => {
    await buckets();
    const mine = bytes(4000, 8);
    expect((await nativeUpload(`tracks/${ALICE}/t3.svxe`, mine, { upsert: false })).status).toBe(200);
    const bob = as(BOB);

    const into = await bob.storage.from("tracks").upload(`${ALICE}/t4.mp3`, new Blob([bytes(100)]));
    expect(into.error).toMatchObject({ status: 400, statusCode: "403", message: 'new row violates row-level security policy for table "objects"' });
    const over = await nativeUpload(`tracks/${ALICE}/t3.svxe`, bytes(4000, 9), { upsert: true, bearer: token(BOB) });
    expect(over.status).toBe(400);
    expect(await over.json()).toMatchObject({ statusCode: "403", error: "Unauthorized" });

    const read = await bob.storage.from("tracks").download(`${ALICE}/t3.svxe`);
    expect(read.error).toMatchObject({ status: 400 });
    const readRaw = await fetch(`${ctx.b.url}/storage/v1/object/tracks/${ALICE}/t3.svxe`, { headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${token(BOB)}` } });
    expect(await readRaw.json()).toEqual({ statusCode: "404", code: "NoSuchKey", error: "not_found", message: "Object not found" });
    const signed = await bob.storage.from("tracks").createSignedUrl(`${ALICE}/t3.svxe`, 60);
    expect(signed.error).toMatchObject({ statusCode: "404", message: "Object not found" });
    const removed = await bob.storage.from("tracks").remove([`${ALICE}/t3.svxe`]);
    expect(removed).toMatchObject({ data: [], error: null });

    expect((await rows("tracks")).map((r) => r.name)).toEqual([`${ALICE}/t3.svxe`]);
    expect(await filesOnDisk()).toEqual([`tracks/${ALICE}/t3.svxe`]);
    expect(await readFile(path.join(ctx.b.services.config.storageDir, "tracks", ALICE, "t3.svxe"))).toEqual(mine);

    // The owner removes it: answered with the object, row and file gone.
    const own = await as(ALICE).storage.from("tracks").remove([`${ALICE}/t3.svxe`, `${ALICE}/never.mp3`]);
    expect(own.error).toBeNull();
    expect(own.data?.map((o) => o.name)).toEqual([`${ALICE}/t3.svxe`]);
    expect(await rows("tracks")).toEqual([]);
    expect(await filesOnDisk()).toEqual([]);
  });

  it("is refused with an expired or forged token, as the service words it", async () => {
    await buckets();
    const expired = token(ALICE, 60);
    ctx.b.services.clock.advance(61_000);
    const forged = token(ALICE).slice(0, -4) + "AAAA";
    for (const [bearer, message] of [
      [expired, "jwt expired"],
      [forged, "invalid signature"],
      ["not-a-token", "jwt malformed"],
    ]) {
      const res = await nativeUpload(`tracks/${ALICE}/t5.svxe`, bytes(10), { upsert: false, bearer });
      expect(res.status).toBe(400);
      expect(await res.json()).toMatchObject({ statusCode: "403", error: "Unauthorized", message });
    }
    expect(await rows("tracks")).toEqual([]);
  });
});

describe("signed URLs", () => {
  it("serve without a key until they expire on the backend's clock, with the download name", async () => {
    await buckets();
    const data = bytes(1234, 10);
    await nativeUpload(`tracks/${ALICE}/My Song (live).mp3`, data, { upsert: false, type: "audio/mpeg" });
    const alice = as(ALICE);
    const { data: signed, error } = await alice.storage.from("tracks").createSignedUrl(`${ALICE}/My Song (live).mp3`, 60);
    expect(error).toBeNull();
    expect(signed!.signedUrl.startsWith(`${ctx.b.url}/storage/v1/object/sign/tracks/${ALICE}/My%20Song%20(live).mp3?token=`)).toBe(true);

    const res = await fetch(signed!.signedUrl);
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("audio/mpeg");
    expect(res.headers.get("content-disposition")).toBeNull();
    expect(Buffer.from(await res.arrayBuffer())).toEqual(data);

    // The download name makes it an attachment (RFC 6266, the name in the
    // RFC 5987 form).
    const named = await alice.storage.from("tracks").createSignedUrl(`${ALICE}/My Song (live).mp3`, 60, { download: "My Song.mp3" });
    const disp = (await fetch(named.data!.signedUrl)).headers.get("content-disposition") ?? "";
    expect(disp.startsWith("attachment;")).toBe(true);
    expect(decodeURIComponent(/filename\*=UTF-8''([^;]+)/.exec(disp)?.[1] ?? "")).toBe("My Song.mp3");

    // A token for one object does not open another.
    await nativeUpload(`tracks/${ALICE}/other.mp3`, bytes(5), { upsert: false });
    const tokenParam = new URL(signed!.signedUrl).searchParams.get("token");
    const moved = await fetch(`${ctx.b.url}/storage/v1/object/sign/tracks/${ALICE}/other.mp3?token=${tokenParam}`);
    expect(moved.status).toBe(400);
    expect(await moved.json()).toMatchObject({ statusCode: "400", error: "InvalidSignature" });

    ctx.b.services.clock.advance(61_000);
    const late = await fetch(signed!.signedUrl);
    expect(late.status).toBe(400);
    expect(await late.json()).toEqual({ statusCode: "400", code: "InvalidJWT", error: "InvalidJWT", message: "jwt expired" });
  });

  it("live at most as long as the page asks for (six hours): a longer one is refused, one or several", async () => {
    await buckets();
    await nativeUpload(`tracks/${ALICE}/long.mp3`, bytes(10), { upsert: false, type: "audio/mpeg" });
    const alice = as(ALICE);
    const longest = await alice.storage.from("tracks").createSignedUrl(`${ALICE}/long.mp3`, 21_600);
    expect(longest.error).toBeNull();
    const exp = JSON.parse(Buffer.from(new URL(longest.data!.signedUrl).searchParams.get("token")!.split(".")[1], "base64url").toString()).exp;
    expect(exp - ctx.b.services.clock.nowSeconds()).toBe(21_600);
    for (const seconds of [21_601, 100 * 365 * 86_400]) {
      const one = await alice.storage.from("tracks").createSignedUrl(`${ALICE}/long.mp3`, seconds);
      expect([one.data, (one.error as { status?: number } | null)?.status, one.error?.message]).toEqual([null, 400, "body/expiresIn must be <= 21600"]);
      const several = await alice.storage.from("tracks").createSignedUrls([`${ALICE}/long.mp3`], seconds);
      expect([several.data, several.error?.message]).toEqual([null, "body/expiresIn must be <= 21600"]);
    }
  });
});

describe("byte ranges", () => {
  const SIZE = 1000;
  // RFC 7233 sections 2.1 and 4: [Range header, status, first, last].
  const cases: [string | undefined, number, number?, number?][] = [
    [undefined, 200],
    ["bytes=0-99", 206, 0, 99],
    ["bytes=990-", 206, 990, 999],
    ["bytes=-10", 206, 990, 999],
    ["bytes=-5000", 206, 0, 999],
    ["bytes=500-5000", 206, 500, 999],
    ["bytes=999-999", 206, 999, 999],
    ["bytes=1000-", 416],
    ["bytes=-0", 416],
    ["bytes=5-2", 200], // invalid: ignored
    ["items=0-1", 200], // another unit: ignored
  ];

  it("answer 206 with exactly the bytes asked for, 416 past the end, 200 otherwise", async () => {
    await buckets();
    const data = bytes(SIZE, 11);
    await nativeUpload(`tracks/${ALICE}/t7.svxe`, data, { upsert: false });
    const { data: signed } = await as(ALICE).storage.from("tracks").createSignedUrl(`${ALICE}/t7.svxe`, 3600);
    for (const [range, status, first, last] of cases) {
      const res = await fetch(signed!.signedUrl, { headers: range ? { Range: range } : {} });
      const body = Buffer.from(await res.arrayBuffer());
      expect([range, res.status]).toEqual([range, status]);
      if (status === 206) {
        expect(res.headers.get("content-range")).toBe(`bytes ${first}-${last}/${SIZE}`);
        expect(res.headers.get("content-length")).toBe(String(last! - first! + 1));
        expect(body.equals(data.subarray(first, last! + 1))).toBe(true);
      } else if (status === 416) {
        expect(res.headers.get("content-range")).toBe(`bytes */${SIZE}`);
      } else {
        expect(res.headers.get("content-length")).toBe(String(SIZE));
        expect(res.headers.get("accept-ranges")).toBe("bytes");
        expect(body.equals(data)).toBe(true);
      }
    }
  });

  it("hold for HEAD and the authenticated route, and are readable by the page's origin", async () => {
    await buckets();
    const data = bytes(SIZE, 12);
    await nativeUpload(`tracks/${ALICE}/t8.svxe`, data, { upsert: false });
    const url = `${ctx.b.url}/storage/v1/object/tracks/${ALICE}/t8.svxe`;
    const auth = { apikey: ctx.b.anonKey, Authorization: `Bearer ${token(ALICE)}`, Origin: "svxapp://localhost" };

    const head = await fetch(url, { method: "HEAD", headers: { ...auth, Range: "bytes=10-19" } });
    expect(head.status).toBe(206);
    expect(head.headers.get("content-range")).toBe(`bytes 10-19/${SIZE}`);
    expect(head.headers.get("content-length")).toBe("10");
    expect((await head.arrayBuffer()).byteLength).toBe(0);

    const part = await fetch(url, { headers: { ...auth, Range: "bytes=-3" } });
    expect(part.status).toBe(206);
    expect(Buffer.from(await part.arrayBuffer()).equals(data.subarray(SIZE - 3))).toBe(true);
    expect(part.headers.get("access-control-allow-origin")).toBe("*");
    const exposed = (part.headers.get("access-control-expose-headers") ?? "").toLowerCase().split(/\s*,\s*/);
    expect(exposed).toEqual(expect.arrayContaining(["content-range", "accept-ranges", "content-length"]));

    const pre = await fetch(url, {
      method: "OPTIONS",
      headers: { Origin: "svxapp://localhost", "Access-Control-Request-Method": "GET", "Access-Control-Request-Headers": "range" },
    });
    expect(pre.status).toBe(200);
    expect(pre.headers.get("access-control-allow-headers")?.toLowerCase()).toContain("range");
  });
});

describe("public objects", () => {
  it("are served to anyone whatever the query string; a private bucket's are not", async () => {
    await buckets();
    const png = bytes(300, 13);
    const up = await as(ALICE).storage.from("covers").upload(`${ALICE}/c1.png`, new File([png], "cover.png", { type: "image/png" }), {
      upsert: true,
      contentType: "image/png",
    });
    expect(up.error).toBeNull();
    const res = await fetch(`${ctx.b.url}/storage/v1/object/public/covers/${ALICE}/c1.png?v=1712345678901&ambient=1`, {
      headers: { Origin: "svxapp://localhost" },
    });
    expect(res.status).toBe(200);
    expect(res.headers.get("content-type")).toBe("image/png");
    expect(res.headers.get("access-control-allow-origin")).toBe("*");
    expect(Buffer.from(await res.arrayBuffer())).toEqual(png);

    await nativeUpload(`tracks/${ALICE}/t9.mp3`, bytes(10), { upsert: false });
    const priv = await fetch(`${ctx.b.url}/storage/v1/object/public/tracks/${ALICE}/t9.mp3`);
    expect(priv.status).toBe(400);
    expect(await priv.json()).toMatchObject({ statusCode: "404", message: "Bucket not found" });
  });
});

describe("object names", () => {
  // Sent byte for byte, as no URL library would normalise them.
  function rawPost(objectPath: string, body: Buffer): Promise<{ status: number; json: Record<string, unknown> }> {
    const u = new URL(ctx.b.url);
    return new Promise((resolve, reject) => {
      const r = httpRequest(
        {
          host: u.hostname,
          port: u.port,
          method: "POST",
          path: `/storage/v1/object/tracks/${objectPath}`,
          headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${token(ALICE)}`, "Content-Type": "application/octet-stream", "Content-Length": body.length },
        },
        (res) => {
          const chunks: Buffer[] = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => resolve({ status: res.statusCode ?? 0, json: JSON.parse(Buffer.concat(chunks).toString() || "{}") }));
        },
      );
      r.on("error", reject);
      r.end(body);
    });
  }

  it("that could leave the storage directory or cannot be stored are refused", async () => {
    await buckets();
    // A policy that admits anything, so that only the name check stands.
    await sql(ctx.b, `create policy "anything" on storage.objects for insert to authenticated with check (true)`);
    // Escaped, so that the URL keeps them and only decoding reveals them.
    for (const name of [
      `${ALICE}/..%2F..%2F..%2Fescape`,
      `%2E%2E%2Fescape`,
      `${ALICE}%2F%2Fx`,
      `${ALICE}/.%2Fx`,
      `${ALICE}/a%5Cb`,
      `${ALICE}/a%00b`,
      `${ALICE}/x%2F`,
    ]) {
      const res = await rawPost(name, bytes(3));
      expect([name, res.status, res.json.error]).toEqual([name, 400, "InvalidKey"]);
    }
    // Plain dot segments are resolved as in any URL before a route is chosen.
    for (const name of [`${ALICE}/../../../escape`, `../escape`]) {
      expect((await rawPost(name, bytes(3))).status).not.toBe(200);
    }
    expect(await rows("tracks")).toEqual([]);
    expect(await filesOnDisk()).toEqual([]);
    const outside = path.dirname(ctx.b.services.config.storageDir);
    expect((await readdir(outside)).filter((n) => n.includes("escape"))).toEqual([]);
  });
});

describe("object info", () => {
  it("answers exists() and info() for what the caller may see", async () => {
    await buckets();
    await nativeUpload(`tracks/${ALICE}/t10.mp3`, bytes(77), { upsert: false, type: "audio/mpeg" });
    const alice = as(ALICE).storage.from("tracks");
    expect((await alice.exists(`${ALICE}/t10.mp3`)).data).toBe(true);
    expect((await alice.exists(`${ALICE}/none.mp3`)).data).toBe(false);
    expect((await as(BOB).storage.from("tracks").exists(`${ALICE}/t10.mp3`)).data).toBe(false);
    const info = await alice.info(`${ALICE}/t10.mp3`);
    expect(info.data).toMatchObject({ name: `${ALICE}/t10.mp3`, bucketId: "tracks", size: 77, contentType: "audio/mpeg" });
  });
});
