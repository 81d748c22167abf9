// The storage service's error answers: HTTP 400 for a client's fault (500
// for its own), the real status as text in the body's statusCode, a code,
// the older `error` name and a message. Only an oversized upload is answered
// with its own status, 413.
import { HttpError } from "../http/router.js";

export function storageError(
  status: number,
  code: string,
  message: string,
  error: string = code,
  httpStatus: number = status >= 500 ? 500 : 400,
  headers: Record<string, string> = {},
): HttpError {
  return new HttpError(httpStatus, { statusCode: String(status), code, error, message }, headers);
}

export const errors = {
  noSuchBucket: () => storageError(404, "NoSuchBucket", "Bucket not found", "Bucket not found"),
  noSuchKey: () => storageError(404, "NoSuchKey", "Object not found", "not_found"),
  // The row is there but its bytes are not.
  missingContent: () => storageError(404, "NoSuchKey", "The resource was not found", "Not found"),
  keyExists: () => storageError(409, "KeyAlreadyExists", "The resource already exists", "Duplicate"),
  accessDenied: (message: string) => storageError(403, "AccessDenied", message, "Unauthorized"),
  invalidJwt: (message: string) => storageError(400, "InvalidJWT", message),
  invalidSignature: () => storageError(400, "InvalidSignature", "Invalid signature"),
  invalidKey: (key: string) => storageError(400, "InvalidKey", `Invalid key: ${key}`),
  invalidRequest: (message: string) => storageError(400, "InvalidRequest", message),
  noContent: () => storageError(400, "InvalidRequest", "No content provided"),
  tooLarge: () =>
    storageError(413, "EntityTooLarge", "The object exceeded the maximum allowed size", "Payload too large", 413),
  invalidMimeType: (type: string) => storageError(415, "InvalidMimeType", `mime type ${type} is not supported`, "invalid_mime_type"),
  unsatisfiableRange: (size: number) =>
    storageError(416, "InvalidRange", "invalid range provided", "invalid_range", 416, { "Content-Range": `bytes */${size}` }),
};

// A database error of a request run as its caller, as the service reports
// it: a policy's refusal, a duplicate name.
export function fromDatabase(e: unknown): unknown {
  const code = (e as { code?: unknown }).code;
  if (code === "42501") return errors.accessDenied((e as Error).message);
  if (code === "23505") return errors.keyExists();
  return e;
}
