// Uploads: the body (raw, or the file part of multipart/form-data) streams
// to a temporary file while it is counted and hashed; the object's row is
// then written as the caller, so that the policies on storage.objects decide
// (an INSERT, and with upsert an INSERT ... ON CONFLICT DO UPDATE); the file
// takes its place only inside that transaction, so a refused write stores
// nothing.
import { createHash, randomUUID } from "node:crypto";
import { mkdir, open, rename, rm, type FileHandle } from "node:fs/promises";
import path from "node:path";
import type { ServerResponse } from "node:http";
import { header, HttpError, sendJson, type ApiRequest } from "../http/router.js";
import type { Caller, Services } from "../services.js";
import type { Tx } from "../db/database.js";
import { errors, fromDatabase } from "./errors.js";
import { MalformedMultipart, multipartBoundary, MultipartReader } from "./multipart.js";
import { objectPath, uploadsDir } from "./names.js";
import type { Bucket } from "./access.js";
import { bucketType } from "./media-type.js";

// The largest object any bucket takes; a bucket's file_size_limit may lower it.
export const GLOBAL_FILE_SIZE_LIMIT = 600 * 1024 * 1024;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

interface ObjectMetadata {
  eTag: string;
  size: number;
  mimetype: string;
  cacheControl: string;
  lastModified: string;
  contentLength: number;
  httpStatusCode: number;
}

// A file being received: written as it comes, counted against the limit.
class Incoming {
  private readonly hash = createHash("md5");
  size = 0;

  private constructor(
    readonly file: string,
    private readonly handle: FileHandle,
    private readonly limit: number,
  ) {}

  static async create(dir: string, limit: number): Promise<Incoming> {
    await mkdir(dir, { recursive: true, mode: 0o700 });
    const file = path.join(dir, randomUUID());
    return new Incoming(file, await open(file, "wx", 0o600), limit);
  }

  async write(chunk: Buffer): Promise<void> {
    this.size += chunk.length;
    if (this.size > this.limit) throw errors.tooLarge();
    this.hash.update(chunk);
    await this.handle.write(chunk);
  }

  async close(): Promise<string> {
    await this.handle.close();
    return `"${this.hash.digest("hex")}"`;
  }

  async discard(): Promise<void> {
    await this.handle.close().catch(() => undefined);
    await rm(this.file, { force: true });
  }
}

function sizeLimit(bucket: Bucket): number {
  const own = bucket.file_size_limit === null ? undefined : Number(bucket.file_size_limit);
  return own !== undefined && Number.isFinite(own) && own >= 0 ? Math.min(own, GLOBAL_FILE_SIZE_LIMIT) : GLOBAL_FILE_SIZE_LIMIT;
}

// The type as it will be stored, or the service's refusal: the whole text
// must be one media type that the bucket takes.
function checkMimeType(bucket: Bucket, mimeType: string): string {
  const type = bucketType(bucket.allowed_mime_types, mimeType);
  if (type === undefined) throw errors.invalidMimeType(mimeType);
  return type;
}

function owner(caller: Caller): string | null {
  return typeof caller.claims.sub === "string" && UUID.test(caller.claims.sub) ? caller.claims.sub : null;
}

// The row of a new object as the caller: answers its id.
async function writeRow(
  tx: Tx,
  caller: Caller,
  bucket: string,
  name: string,
  upsert: boolean,
  metadata: Partial<ObjectMetadata>,
): Promise<string> {
  const id = randomUUID();
  const who = owner(caller);
  const params = [id, bucket, name, who, who, JSON.stringify(metadata), randomUUID()];
  const insert = `insert into storage.objects (id, bucket_id, name, owner, owner_id, metadata, version)
                  values ($1, $2, $3, $4::uuid, $5, $6::jsonb, $7)`;
  if (!upsert) {
    await tx.query(insert, params);
    return id;
  }
  const res = await tx.query<{ id: string }>(
    `${insert}
     on conflict (bucket_id, name) do update
       set owner = excluded.owner, owner_id = excluded.owner_id, metadata = excluded.metadata,
           version = excluded.version, updated_at = now(), last_accessed_at = now()
     returning id`,
    params,
  );
  return res.rows[0].id;
}

// Asks the policies before any byte is stored: the same write, rolled back.
async function mayWrite(services: Services, caller: Caller, bucket: string, name: string, upsert: boolean, metadata: Partial<ObjectMetadata>): Promise<void> {
  const refusal = await services.db.asRole(caller.role, caller.claims, async (tx) => {
    let failure: unknown;
    try {
      await writeRow(tx, caller, bucket, name, upsert, metadata);
    } catch (e) {
      failure = e;
    }
    await tx.rollback();
    return failure;
  });
  if (refusal !== undefined) throw fromDatabase(refusal);
}

export async function upload(services: Services, req: ApiRequest, res: ServerResponse, caller: Caller, bucket: Bucket, name: string, upsert: boolean): Promise<void> {
  const limit = sizeLimit(bucket);
  const declared = Number(header(req, "content-length") ?? "NaN");
  const boundary = multipartBoundary(header(req, "content-type"));
  const final = objectPath(services.config.storageDir, bucket.id, name);

  let incoming: Incoming | undefined;
  let mimeType = "application/octet-stream";
  let cacheControl = "no-cache";
  let failure: unknown;
  try {
    if (boundary === undefined) {
      mimeType = header(req, "content-type") || "application/octet-stream";
      cacheControl = header(req, "cache-control") ?? "no-cache";
      mimeType = checkMimeType(bucket, mimeType);
      if (Number.isFinite(declared) && declared > limit) throw errors.tooLarge();
      await mayWrite(services, caller, bucket.id, name, upsert, { mimetype: mimeType, contentLength: Number.isFinite(declared) ? declared : undefined });
      incoming = await Incoming.create(uploadsDir(services.config.storageDir), limit);
    }
    // Read the whole body even after a failure, so that the answer reaches
    // a client still sending (an early exit would tear the connection down).
    const fields = new Map<string, string>();
    const reader =
      boundary === undefined
        ? undefined
        : new MultipartReader(boundary, {
            field: (k, v) => void (fields.has(k) || fields.set(k, v)),
            fileStart: async (part) => {
              // Fields sent after the file are not seen, as by the service.
              mimeType = fields.get("contentType") || part.contentType || "application/octet-stream";
              const cache = fields.get("cacheControl");
              cacheControl = cache ? `max-age=${cache}` : "no-cache";
              mimeType = checkMimeType(bucket, mimeType);
              await mayWrite(services, caller, bucket.id, name, upsert, { mimetype: mimeType, contentLength: Number.isFinite(declared) ? declared : undefined });
              incoming = await Incoming.create(uploadsDir(services.config.storageDir), limit);
            },
            fileData: async (chunk) => incoming?.write(chunk),
          });
    try {
      for await (const chunk of req.raw) {
        if (failure !== undefined) continue;
        try {
          if (reader) await reader.write(chunk as Buffer);
          else await incoming!.write(chunk as Buffer);
        } catch (e) {
          failure = e;
        }
      }
    } catch {
      // The client went away mid-body.
      throw errors.invalidRequest("The upload was interrupted");
    }
    if (failure !== undefined) throw failure;
    if (reader) {
      try {
        reader.end();
      } catch (e) {
        if (!incoming) throw e;
      }
      if (!incoming) throw errors.noContent();
    }
    const file = incoming!;
    const eTag = await file.close();
    const metadata: ObjectMetadata = {
      eTag,
      size: file.size,
      mimetype: mimeType,
      cacheControl,
      lastModified: new Date(services.clock.now()).toISOString(),
      contentLength: file.size,
      httpStatusCode: 200,
    };
    const id = await services.db.asRole(caller.role, caller.claims, async (tx) => {
      const rowId = await writeRow(tx, caller, bucket.id, name, upsert, metadata);
      await place(file.file, final, bucket.id, name);
      return rowId;
    });
    incoming = undefined;
    sendJson(res, 200, { Id: id, Key: `${bucket.id}/${name}` });
  } catch (e) {
    if (e instanceof MalformedMultipart) throw errors.noContent();
    throw e instanceof HttpError ? e : fromDatabase(e);
  } finally {
    await incoming?.discard();
  }
}

// Moves a received file to its object's place.
async function place(from: string, to: string, bucket: string, name: string): Promise<void> {
  try {
    await mkdir(path.dirname(to), { recursive: true, mode: 0o700 });
    await rename(from, to);
  } catch (e) {
    const code = (e as NodeJS.ErrnoException).code;
    // On disk an object's name cannot also be another's folder.
    if (code === "ENOTDIR" || code === "EISDIR" || code === "EEXIST" || code === "ENOTEMPTY") throw errors.invalidKey(`${bucket}/${name}`);
    throw e;
  }
}
