// Sends an object's bytes: the whole object or one byte range, its stored
// type, tag and caching, headers only for HEAD.
import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import type { ServerResponse } from "node:http";
import { pipeline } from "node:stream/promises";
import { header, type ApiRequest } from "../http/router.js";
import type { Services } from "../services.js";
import type { Bucket, ObjectRow } from "./access.js";
import { bucketType } from "./media-type.js";
import { errors } from "./errors.js";
import { objectPath } from "./names.js";
import { chooseRange } from "./range.js";

// What a page may read of a storage answer besides the simple headers.
export const STORAGE_EXPOSED_HEADERS =
  "Content-Range, Content-Length, Content-Type, Accept-Ranges, ETag, Last-Modified, Cache-Control, Expires, Content-Disposition, X-Total-Count, Content-Profile, Location";

export interface ServeOptions {
  // `?download=`: an attachment, of that name when not empty.
  download?: string;
  // A signed URL's expiry; replaces Cache-Control.
  expires?: Date;
}

export async function serveObject(
  services: Services,
  req: ApiRequest,
  res: ServerResponse,
  bucket: Bucket,
  obj: ObjectRow,
  options: ServeOptions = {},
): Promise<void> {
  const meta = obj.metadata ?? {};
  const stored = typeof meta.mimetype === "string" && meta.mimetype ? meta.mimetype : "application/octet-stream";
  // An object is sent only as a type its bucket takes now, read whole: a row
  // written before the rule, or by a writer the policies let past, stays
  // unread rather than be sent as something a browser runs.
  let type = bucketType(bucket.allowed_mime_types, stored);
  if (type === undefined) throw errors.invalidMimeType(stored);
  const file = objectPath(services.config.storageDir, obj.bucket_id, obj.name);
  let size: number;
  try {
    const st = await stat(file);
    if (!st.isFile()) throw new Error("not a file");
    size = st.size;
  } catch {
    throw errors.missingContent();
  }
  const eTag = typeof meta.eTag === "string" ? meta.eTag : undefined;
  // Never let a stored page run as the backend's own.
  if (runsAsPage(type)) type = "text/plain";
  const lastModified = new Date(typeof meta.lastModified === "string" ? meta.lastModified : obj.updated_at);

  const headers: Record<string, string> = {
    "Access-Control-Expose-Headers": STORAGE_EXPOSED_HEADERS,
    "Accept-Ranges": "bytes",
    "Content-Type": type,
    // The type as stored, never one a browser guesses from the bytes.
    "X-Content-Type-Options": "nosniff",
    "Last-Modified": lastModified.toUTCString(),
  };
  if (eTag) headers.ETag = eTag;
  if (options.expires) headers.Expires = options.expires.toUTCString();
  else headers["Cache-Control"] = typeof meta.cacheControl === "string" ? meta.cacheControl : "no-cache";
  if (options.download !== undefined) headers["Content-Disposition"] = contentDisposition(options.download);

  const ifNoneMatch = header(req, "if-none-match");
  if (eTag && ifNoneMatch && ifNoneMatch.split(",").some((t) => t.trim() === eTag || t.trim() === "*")) {
    res.writeHead(304, headers);
    res.end();
    return;
  }

  // If-Range: the range only while the object is still the one named.
  const ifRange = header(req, "if-range");
  const rangeHeader = ifRange !== undefined && ifRange !== eTag && ifRange !== headers["Last-Modified"] ? undefined : header(req, "range");
  const range = chooseRange(rangeHeader, size);
  if (range.kind === "unsatisfiable") throw errors.unsatisfiableRange(size);
  let status = 200;
  let start = 0;
  let end = size - 1;
  if (range.kind === "part") {
    status = 206;
    start = range.start;
    end = range.end;
    headers["Content-Range"] = `bytes ${start}-${end}/${size}`;
  }
  headers["Content-Length"] = String(size === 0 ? 0 : end - start + 1);
  res.writeHead(status, headers);
  if (req.method === "HEAD" || size === 0) {
    res.end();
    return;
  }
  await pipeline(createReadStream(file, { start, end }), res);
}

// Types a browser opens as a document that can run scripts: HTML, XHTML,
// SVG and the other XML types.
export function runsAsPage(type: string): boolean {
  const t = type.split(";")[0].trim().toLowerCase();
  return t === "text/html" || t === "text/xml" || t === "application/xml" || t.endsWith("+xml") || t === "text/xsl";
}

// As the service writes it: the name percent-encoded, plain and RFC 5987.
function contentDisposition(name: string): string {
  if (name === "") return "attachment;";
  const encoded = encodeURIComponent(name);
  return `attachment; filename=${encoded}; filename*=UTF-8''${encoded};`;
}
