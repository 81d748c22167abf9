// Errors of the REST face, in the service's body shape {code, details, hint,
// message} and with its statuses, both for its own refusals and for the
// database's errors.
import { HttpError } from "../http/router.js";

export function restError(
  status: number,
  code: string,
  message: string,
  details: unknown = null,
  hint: unknown = null,
  headers: Record<string, string> = {},
): HttpError {
  return new HttpError(status, { code, details, hint, message }, headers);
}

// Set when a request names a table, column, function or relationship the
// cached schema does not know: the schema is read again and the request
// planned once more before the error is answered.
export class SchemaMiss extends Error {
  constructor(readonly answer: HttpError) {
    super(answer.message);
  }
}

interface PgLikeError {
  code?: string;
  message: string;
  detail?: string;
  hint?: string;
}

function isPgError(e: unknown): e is PgLikeError {
  return typeof e === "object" && e !== null && typeof (e as PgLikeError).code === "string" && "severity" in e;
}

// The status the service answers for a database error code.
export function statusForSqlState(code: string, message: string, authenticated: boolean): number {
  if (code === "23503" || code === "23505") return 409;
  if (code === "25006") return 405;
  if (code === "21000") return message.endsWith("requires a WHERE clause") ? 400 : 500;
  if (code === "22023") return message.startsWith("role") && message.endsWith("does not exist") ? 401 : 400;
  if (code === "42883") return 404;
  if (code === "42P01") return 404;
  if (code === "42P17") return 500;
  if (code === "42501") return authenticated ? 403 : 401;
  if (code === "P0001") return 400;
  if (code === "53400") return 500;
  if (code === "57P01") return 503;
  const two = code.slice(0, 2);
  const byClass: Record<string, number> = {
    "08": 503, "09": 500, "0L": 403, "0P": 403, "25": 500, "28": 403, "2D": 500, "38": 500, "39": 500, "3B": 500,
    "40": 500, "53": 503, "54": 500, "55": 500, "57": 500, "58": 500, F0: 500, HV: 500, P0: 500, XX: 500,
  };
  if (two in byClass) return byClass[two];
  if (code.startsWith("PT")) {
    const n = Number(code.slice(2));
    return Number.isInteger(n) && n >= 100 && n <= 599 ? n : 500;
  }
  return 400;
}

// An error thrown while running a request's SQL, as the service answers it.
export function fromDatabaseError(e: unknown, authenticated: boolean): HttpError | undefined {
  if (!isPgError(e)) return undefined;
  const code = e.code!;
  const status = statusForSqlState(code, e.message, authenticated);
  return restError(status, code, e.message, e.detail ?? null, e.hint ?? null, status === 401 ? { "WWW-Authenticate": "Bearer" } : {});
}
