// Who calls an endpoint that needs a signed-in user: the access token's
// claims (signature, expiry, role checked by the backend's token check),
// then its user and session as they stand in the database.
import type { Tx } from "../db/database.js";
import { bearerToken, readBody, type ApiRequest } from "../http/router.js";
import type { JwtClaims } from "../jwt.js";
import type { Services } from "../services.js";
import { AuthFail, badRequest, forbidden, toHttpError } from "./errors.js";
import { findSession, type SessionRow } from "./sessions.js";
import { findUserById, isBanned, isUuid, type UserRow } from "./users.js";

export interface SignedIn {
  claims: JwtClaims;
  user: UserRow;
  session: SessionRow | undefined;
}

// The claims of the bearer token; no database access yet.
export function bearerClaims(services: Services, req: ApiRequest): JwtClaims {
  if (!bearerToken(req)) throw new AuthFail(401, "no_authorization", "This endpoint requires a valid Bearer token");
  const caller = services.caller(req, (reason) => {
    const why =
      reason === "JWT expired"
        ? "token has invalid claims: token is expired"
        : reason === "invalid JWT role"
          ? "token has invalid claims: role is not one of anon, authenticated, service_role"
          : "token signature is invalid or the token is malformed";
    return toHttpError(req, new AuthFail(403, "bad_jwt", `invalid JWT: unable to parse or verify signature, ${why}`));
  });
  return caller.claims;
}

export async function loadSignedIn(tx: Tx, services: Services, claims: JwtClaims): Promise<SignedIn> {
  if (typeof claims.sub !== "string" || claims.sub === "") throw forbidden("bad_jwt", "invalid claim: missing sub claim");
  if (!isUuid(claims.sub)) throw badRequest("bad_jwt", "invalid claim: sub claim must be a UUID");
  const user = await findUserById(tx, claims.sub);
  if (!user) throw forbidden("user_not_found", "User from sub claim in JWT does not exist");
  let session: SessionRow | undefined;
  const sid = claims.session_id;
  if (typeof sid === "string" && sid !== "" && sid !== "00000000-0000-0000-0000-000000000000") {
    if (!isUuid(sid)) throw forbidden("bad_jwt", "invalid claim: session_id claim must be a UUID");
    session = await findSession(tx, sid);
    if (!session || session.user_id !== user.id) {
      throw forbidden("session_not_found", "Session from session_id claim in JWT does not exist");
    }
  }
  if (isBanned(user, new Date(services.clock.now()))) throw forbidden("user_banned", "User is banned");
  return { claims, user, session };
}

// The session of a signed-in caller, for the endpoints that act on it.
export function requireSession(s: SignedIn): SessionRow {
  if (!s.session) throw new AuthFail(500, "unexpected_failure", "A valid session is required for this request");
  return s.session;
}

const BODY_LIMIT = 1 << 20;

// The JSON object of a request body; an empty body is {}.
export async function readParams(req: ApiRequest): Promise<Record<string, unknown>> {
  const body = await readBody(req, BODY_LIMIT);
  if (body.length === 0) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(body.toString("utf8"));
  } catch (e) {
    throw badRequest("bad_json", `Could not parse request body as JSON: ${(e as Error).message}`);
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) {
    throw badRequest("bad_json", "Could not parse request body as JSON: expected an object");
  }
  return parsed as Record<string, unknown>;
}

export function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

// The address as the service keeps it, or the service's refusal.
export function validEmail(raw: unknown): string {
  const email = str(raw).trim();
  if (email === "") throw badRequest("validation_failed", "An email address is required");
  if (email.length > 255) throw badRequest("validation_failed", "An email address is too long");
  if (!/^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(email)) {
    throw badRequest("validation_failed", "Unable to validate email address: invalid format");
  }
  return email.toLowerCase();
}

// PKCE parameters: both or neither; the method S256 or plain.
export function pkceParams(challenge: unknown, method: unknown): { challenge: string; method: "s256" | "plain" } | undefined {
  const c = str(challenge);
  const m = str(method).toLowerCase();
  if (c === "" && m === "") return undefined;
  if (c === "" || m === "") {
    throw badRequest("validation_failed", "PKCE flow requires code_challenge_method and code_challenge");
  }
  if (m !== "s256" && m !== "plain") {
    throw badRequest("validation_failed", `code challenge method ${str(method)} not supported`);
  }
  if (c.length < 43 || c.length > 128) {
    throw badRequest("validation_failed", "code challenge has to be between 43 and 128 characters");
  }
  return { challenge: c, method: m };
}
