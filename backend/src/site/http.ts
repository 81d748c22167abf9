// What the web site's routes share: failures as {error, code?} with a
// sentence a user can read, JSON bodies, and the signed-in caller, checked
// as the site checks it with the authentication service: a token signed by
// the backend, not expired, of a user and a session that still exist.
import { bearerToken, HttpError, readJson, type ApiRequest } from "../http/router.js";
import type { Services } from "../services.js";
import { loadSignedIn } from "../auth/caller.js";
import { AuthFail } from "../auth/errors.js";

export function fail(status: number, error: string, code?: string): HttpError {
  return new HttpError(status, code === undefined ? { error } : { error, code });
}

export const signInFirst = () => fail(401, "Sign in to continue.", "not_signed_in");

export interface SiteUser {
  id: string;
  email: string | null;
}

// A session below aal2 of an account with a verified second factor has not
// finished signing in: the site answers it nothing, as the database's
// policies answer it nothing.
export const secondFactorFirst = () => fail(403, "Finish signing in with your second factor first.", "insufficient_aal");

// The caller when it sent a bearer token, else undefined; a token that is
// sent but not good is refused (401), never taken as anonymous.
export async function optionalUser(services: Services, req: ApiRequest): Promise<SiteUser | undefined> {
  const raw = req.headers.authorization;
  if (raw === undefined) return undefined;
  const token = bearerToken(req);
  if (!token) throw signInFirst();
  const check = services.checkToken(token);
  if (!check.ok) {
    throw check.reason === "expired" ? fail(401, "Your session has expired. Sign in again.", "session_expired") : signInFirst();
  }
  if (check.claims.role !== "authenticated") throw signInFirst();
  try {
    const signedIn = await services.db.asOwner(async (tx) => {
      const who = await loadSignedIn(tx, services, check.claims);
      if (check.claims.aal !== "aal2") {
        const factor = await tx.query(`select 1 from auth.mfa_factors where user_id = $1 and status = 'verified' limit 1`, [who.user.id]);
        if (factor.rows.length > 0) return undefined;
      }
      return who;
    });
    if (!signedIn) throw secondFactorFirst();
    return { id: signedIn.user.id, email: signedIn.user.email };
  } catch (e) {
    // No such user or session any more (deleted, signed out).
    if (e instanceof AuthFail) throw signInFirst();
    throw e;
  }
}

export async function requireUser(services: Services, req: ApiRequest): Promise<SiteUser> {
  const user = await optionalUser(services, req);
  if (!user) throw signInFirst();
  return user;
}

const BODY_LIMIT = 64 * 1024;

// The JSON object of the body; anything else is a 400.
export async function readObject(req: ApiRequest): Promise<Record<string, unknown>> {
  const body = await readJson(req, BODY_LIMIT, { error: "The request body is not valid JSON.", code: "bad_json" }).catch((e) => {
    if (e instanceof HttpError && e.status === 413) throw fail(413, "The request is too large.", "too_large");
    throw e;
  });
  if (typeof body !== "object" || body === null || Array.isArray(body)) {
    throw fail(400, "The request body must be a JSON object.", "bad_json");
  }
  return body as Record<string, unknown>;
}

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// The page's key of a creating request (`request_key`, a UUID), or null
// without one: the same key again is a retry of the same attempt.
export function requestKeyOf(body: Record<string, unknown>): string | null {
  const key = body.request_key;
  if (key === undefined || key === null) return null;
  if (typeof key !== "string" || !UUID.test(key)) throw fail(400, "request_key must be a UUID.", "invalid_request_key");
  return key.toLowerCase();
}

// Standard base64 (padded) that decodes to `bytes` bytes.
export function isBase64Of(value: unknown, bytes: number): value is string {
  if (typeof value !== "string" || !/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(value)) return false;
  return Buffer.from(value, "base64").length === bytes;
}
