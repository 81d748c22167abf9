// The storage face, /storage/v1/: objects in buckets, uploaded, read,
// signed and removed as storage-js and the native core ask for them, with
// every decision on an object left to the policies on storage.objects.
import { rm } from "node:fs/promises";
import type { ServerResponse } from "node:http";
import { readJson, sendJson, type ApiRequest, type Router } from "../http/router.js";
import type { Services } from "../services.js";
import { checkName, deleteObjects, findBucket, findObject, storageCaller, type ObjectRow } from "./access.js";
import { errors } from "./errors.js";
import { objectPath } from "./names.js";
import { serveObject } from "./serve.js";
import { upload } from "./upload.js";

const P = "/storage/v1/object";
const JSON_LIMIT = 1 << 20;
// At most this many names in one remove, as the service allows.
const MAX_REMOVE = 1000;

interface SignedToken {
  url?: unknown;
  exp?: number;
}

// The longest a signed URL lives: the longest the page asks for (an
// encrypted track's stream, six hours). A URL is its own authority, and one
// cannot be taken back, so none is handed out for longer.
export const SIGNED_URL_MAX_SECONDS = 21_600;

export function registerStorage(router: Router, services: Services): void {
  const body = async (req: ApiRequest): Promise<Record<string, unknown>> => {
    const b = await readJson(req, JSON_LIMIT, errors.invalidRequest("Body is not valid JSON").body);
    if (typeof b !== "object" || b === null || Array.isArray(b)) throw errors.invalidRequest("body must be object");
    return b as Record<string, unknown>;
  };
  const expiresIn = (b: Record<string, unknown>): number => {
    const e = b.expiresIn;
    if (typeof e !== "number" || !Number.isInteger(e)) throw errors.invalidRequest("body/expiresIn must be integer");
    if (e < 1) throw errors.invalidRequest("body/expiresIn must be >= 1");
    if (e > SIGNED_URL_MAX_SECONDS) throw errors.invalidRequest(`body/expiresIn must be <= ${SIGNED_URL_MAX_SECONDS}`);
    return e;
  };
  const sign = (bucket: string, name: string, seconds: number): string => {
    const now = services.clock.nowSeconds();
    const token = services.signToken({ url: `${bucket}/${name}`, iat: now, exp: now + seconds });
    return `/object/sign/${bucket}/${name}?token=${token}`;
  };

  // Signed URLs: one, then several.
  router.add("POST", `${P}/sign/:bucket/*name`, async (req, res) => {
    const { bucket, name } = req.params;
    const caller = storageCaller(services, req);
    checkName(bucket, name);
    const seconds = expiresIn(await body(req));
    await findBucket(services, bucket);
    await findObject(services, caller, bucket, name);
    sendJson(res, 200, { signedURL: sign(bucket, name, seconds) });
  });

  router.add("POST", `${P}/sign/:bucket`, async (req, res) => {
    const { bucket } = req.params;
    const caller = storageCaller(services, req);
    const b = await body(req);
    const seconds = expiresIn(b);
    if (!Array.isArray(b.paths) || b.paths.length === 0 || !b.paths.every((p) => typeof p === "string")) {
      throw errors.invalidRequest("body/paths must be a non-empty array of strings");
    }
    await findBucket(services, bucket);
    const out = [];
    for (const name of b.paths as string[]) {
      const seen = await findObject(services, caller, bucket, name).catch(() => undefined);
      out.push(
        seen
          ? { error: null, path: name, signedURL: sign(bucket, name, seconds) }
          : { error: "Either the object does not exist or you do not have access to it", path: name, signedURL: null },
      );
    }
    sendJson(res, 200, out);
  });

  // A signed URL is its own authority: no API key, no caller.
  router.add(
    "GET",
    `${P}/sign/:bucket/*name`,
    async (req, res) => {
      const { bucket, name } = req.params;
      const token = req.url.searchParams.get("token");
      if (!token) throw errors.invalidRequest("querystring must have required property 'token'");
      const check = services.checkToken(token);
      if (!check.ok) {
        throw errors.invalidJwt(check.reason === "expired" ? "jwt expired" : check.reason === "signature" ? "invalid signature" : "jwt malformed");
      }
      const claims = check.claims as SignedToken;
      if (claims.url !== `${bucket}/${name}`) throw errors.invalidSignature();
      checkName(bucket, name);
      const b = await findBucket(services, bucket);
      const obj = await findObject(services, undefined, bucket, name);
      await serveObject(services, req, res, b, obj, {
        download: req.url.searchParams.get("download") ?? undefined,
        expires: typeof claims.exp === "number" ? new Date(claims.exp * 1000) : undefined,
      });
    },
    { open: true },
  );

  // Public buckets: anyone, any query string (but `download`) ignored.
  router.add(
    "GET",
    `${P}/public/:bucket/*name`,
    async (req, res) => {
      const { bucket, name } = req.params;
      checkName(bucket, name);
      const b = await findBucket(services, bucket);
      if (!b.public) throw errors.noSuchBucket();
      const obj = await findObject(services, undefined, bucket, name);
      await serveObject(services, req, res, b, obj, { download: req.url.searchParams.get("download") ?? undefined });
    },
    { open: true },
  );

  router.add(
    "GET",
    `${P}/info/public/:bucket/*name`,
    async (req, res) => {
      const { bucket, name } = req.params;
      checkName(bucket, name);
      const b = await findBucket(services, bucket);
      if (!b.public) throw errors.noSuchBucket();
      sendInfo(res, await findObject(services, undefined, bucket, name));
    },
    { open: true },
  );

  for (const pattern of [`${P}/info/authenticated/:bucket/*name`, `${P}/info/:bucket/*name`]) {
    router.add("GET", pattern, async (req, res) => {
      const { bucket, name } = req.params;
      const caller = storageCaller(services, req);
      checkName(bucket, name);
      await findBucket(services, bucket);
      sendInfo(res, await findObject(services, caller, bucket, name));
    });
  }

  const download = async (req: ApiRequest, res: ServerResponse) => {
    const { bucket, name } = req.params;
    const caller = storageCaller(services, req);
    checkName(bucket, name);
    const b = await findBucket(services, bucket);
    const obj = await findObject(services, caller, bucket, name);
    await serveObject(services, req, res, b, obj, { download: req.url.searchParams.get("download") ?? undefined });
  };
  router.add("GET", `${P}/authenticated/:bucket/*name`, download);

  // Uploads: POST creates (or with x-upsert: true replaces), PUT replaces.
  router.add(["POST", "PUT"], `${P}/:bucket/*name`, async (req, res) => {
    const { bucket, name } = req.params;
    const caller = storageCaller(services, req);
    checkName(bucket, name);
    const b = await findBucket(services, bucket);
    const upsert = req.method === "PUT" || (req.headers["x-upsert"] ?? "") === "true";
    await upload(services, req, res, caller, b, name, upsert);
  });

  router.add("GET", `${P}/:bucket/*name`, download);

  router.add("DELETE", `${P}/:bucket/*name`, async (req, res) => {
    const { bucket, name } = req.params;
    const caller = storageCaller(services, req);
    checkName(bucket, name);
    await findBucket(services, bucket);
    const removed = await deleteObjects(services, caller, bucket, [name], (rows) => removeFiles(services, rows));
    if (removed.length === 0) throw errors.noSuchKey();
    sendJson(res, 200, { message: "Successfully deleted" });
  });

  // Several objects by name (storage-js's remove): answers those removed,
  // which leaves out the ones the caller may not delete.
  router.add("DELETE", `${P}/:bucket`, async (req, res) => {
    const { bucket } = req.params;
    const caller = storageCaller(services, req);
    const b = await body(req);
    const prefixes = b.prefixes;
    if (!Array.isArray(prefixes) || prefixes.length === 0 || !prefixes.every((p) => typeof p === "string")) {
      throw errors.invalidRequest("body/prefixes must be a non-empty array of strings");
    }
    if (prefixes.length > MAX_REMOVE) throw errors.invalidRequest(`body/prefixes must NOT have more than ${MAX_REMOVE} items`);
    await findBucket(services, bucket);
    const removed = await deleteObjects(services, caller, bucket, prefixes as string[], (rows) => removeFiles(services, rows));
    sendJson(res, 200, removed.map(objectJson));
  });
}

// The files of removed rows go in the rows' transaction, so that a later
// upload of the same name cannot lose its file to this removal.
async function removeFiles(services: Services, rows: ObjectRow[]): Promise<void> {
  for (const r of rows) {
    let file: string;
    try {
      file = objectPath(services.config.storageDir, r.bucket_id, r.name);
    } catch {
      continue; // a row no upload of ours wrote
    }
    await rm(file, { force: true });
  }
}

function objectJson(r: ObjectRow) {
  return {
    name: r.name,
    bucket_id: r.bucket_id,
    owner: r.owner,
    owner_id: r.owner_id,
    version: r.version,
    id: r.id,
    updated_at: new Date(r.updated_at).toISOString(),
    created_at: new Date(r.created_at).toISOString(),
    last_accessed_at: new Date(r.last_accessed_at).toISOString(),
    metadata: r.metadata,
  };
}

function sendInfo(res: ServerResponse, r: ObjectRow): void {
  const m = r.metadata ?? {};
  sendJson(
    res,
    200,
    {
      id: r.id,
      name: r.name,
      version: r.version,
      bucket_id: r.bucket_id,
      size: m.size ?? null,
      content_type: m.mimetype ?? null,
      cache_control: m.cacheControl ?? null,
      etag: m.eTag ?? null,
      metadata: null,
      last_modified: new Date(r.updated_at).toISOString(),
      created_at: new Date(r.created_at).toISOString(),
    },
    { "Cache-Control": "no-cache" },
  );
}
