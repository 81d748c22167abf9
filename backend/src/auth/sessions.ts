// Sessions, their rotating refresh tokens and the access tokens issued for
// them.
//
// An access token is an HS256 JWT valid for an hour that names its session;
// its aal and amr come from how the session was authenticated (a verified
// second factor makes it aal2). A refresh token is used once: refreshing
// revokes it and hands out its successor. A revoked token presented again
// is answered with the session's current token when it is that token's
// parent (a client that lost the answer of its last refresh), and within
// a few seconds of its revocation gets a successor of its own (two tabs
// refreshing at once); later, it is taken for a stolen token and ends the
// session.
import { randomBytes } from "node:crypto";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { badRequest, OAuthFail } from "./errors.js";
import { findUserById, isBanned, userJson, type UserRow } from "./users.js";

export const ACCESS_TOKEN_SECONDS = 3600;
export const REFRESH_TOKEN_REUSE_SECONDS = 10;

// How a session was signed in (the amr claim's methods).
export type AuthMethod = "password" | "otp" | "oauth" | "totp";
const SECOND_FACTORS = new Set(["totp", "mfa/phone", "mfa/webauthn"]);

export interface SessionRow {
  id: string;
  user_id: string;
  aal: "aal1" | "aal2";
  factor_id: string | null;
  not_after: Date | null;
}

export interface SessionAnswer {
  access_token: string;
  token_type: "bearer";
  expires_in: number;
  expires_at: number;
  refresh_token: string;
  user: Record<string, unknown>;
}

interface RefreshTokenRow {
  id: string;
  token: string;
  user_id: string;
  session_id: string;
  parent: string | null;
  revoked: boolean;
  updated_at: Date;
}

const now = (services: Services) => new Date(services.clock.now());

function newRefreshToken(): string {
  return randomBytes(18).toString("base64url");
}

export async function findSession(tx: Tx, id: string): Promise<SessionRow | undefined> {
  const r = await tx.query<SessionRow>(`select id, user_id, aal, factor_id, not_after from auth.sessions where id = $1`, [id]);
  return r.rows[0];
}

async function insertRefreshToken(tx: Tx, at: Date, userId: string, sessionId: string, parent: string | null): Promise<string> {
  const token = newRefreshToken();
  await tx.query(
    `insert into auth.refresh_tokens (token, user_id, session_id, parent, revoked, created_at, updated_at)
     values ($1, $2, $3, $4, false, $5, $5)`,
    [token, userId, sessionId, parent, at],
  );
  return token;
}

// Records that the session was (also) authenticated by `method` now.
export async function addAuthMethod(tx: Tx, at: Date, sessionId: string, method: AuthMethod): Promise<void> {
  await tx.query(
    `insert into auth.mfa_amr_claims (session_id, authentication_method, created_at, updated_at)
     values ($1, $2, $3, $3)
     on conflict (session_id, authentication_method) do update set updated_at = excluded.updated_at`,
    [sessionId, method, at],
  );
}

// The access token of a session, with the assurance level and methods as
// they stand.
export async function accessToken(tx: Tx, services: Services, user: UserRow, sessionId: string): Promise<{ token: string; expiresAt: number }> {
  const claims = (
    await tx.query<{ authentication_method: string; updated_at: Date }>(
      `select authentication_method, updated_at from auth.mfa_amr_claims where session_id = $1`,
      [sessionId],
    )
  ).rows;
  const amr = claims
    .map((c) => ({ method: c.authentication_method, timestamp: Math.floor(new Date(c.updated_at).getTime() / 1000) }))
    .sort((a, b) => b.timestamp - a.timestamp || a.method.localeCompare(b.method));
  const aal = claims.some((c) => SECOND_FACTORS.has(c.authentication_method)) ? "aal2" : "aal1";
  const iat = services.clock.nowSeconds();
  const expiresAt = iat + ACCESS_TOKEN_SECONDS;
  const token = services.signToken({
    aud: user.aud ?? "authenticated",
    exp: expiresAt,
    iat,
    iss: `${services.config.url}/auth/v1`,
    sub: user.id,
    email: user.email ?? "",
    phone: "",
    app_metadata: user.raw_app_meta_data ?? {},
    user_metadata: user.raw_user_meta_data ?? {},
    role: user.role ?? "authenticated",
    aal,
    amr,
    session_id: sessionId,
    is_anonymous: user.is_anonymous,
  });
  return { token, expiresAt };
}

async function answer(tx: Tx, services: Services, userId: string, sessionId: string, refreshToken: string): Promise<SessionAnswer> {
  const user = await findUserById(tx, userId);
  if (!user) throw badRequest("user_not_found", "User not found");
  const { token, expiresAt } = await accessToken(tx, services, user, sessionId);
  return {
    access_token: token,
    token_type: "bearer",
    expires_in: ACCESS_TOKEN_SECONDS,
    expires_at: expiresAt,
    refresh_token: refreshToken,
    user: await userJson(tx, user),
  };
}

// Signs a user in: a new session authenticated by `method`.
export async function createSession(
  tx: Tx,
  services: Services,
  userId: string,
  method: AuthMethod,
  extraMethods: AuthMethod[] = [],
): Promise<SessionAnswer> {
  const at = now(services);
  const s = await tx.query<{ id: string }>(
    `insert into auth.sessions (user_id, aal, created_at, updated_at) values ($1, 'aal1', $2, $2) returning id`,
    [userId, at],
  );
  const sessionId = s.rows[0].id;
  for (const m of [method, ...extraMethods]) await addAuthMethod(tx, at, sessionId, m);
  if (extraMethods.some((m) => SECOND_FACTORS.has(m))) {
    await tx.query(`update auth.sessions set aal = 'aal2' where id = $1`, [sessionId]);
  }
  await tx.query(`update auth.users set last_sign_in_at = $2 where id = $1`, [userId, at]);
  await tx.query(`update auth.identities set last_sign_in_at = $2 where user_id = $1`, [userId, at]);
  const refresh = await insertRefreshToken(tx, at, userId, sessionId, null);
  return answer(tx, services, userId, sessionId, refresh);
}

// A new pair for a session whose authentication changed (a second factor
// verified): the current refresh token is swapped for a successor.
export async function reissueSession(tx: Tx, services: Services, session: SessionRow): Promise<SessionAnswer> {
  const at = now(services);
  const current = (
    await tx.query<RefreshTokenRow>(
      `select * from auth.refresh_tokens where session_id = $1 and not revoked order by id desc limit 1`,
      [session.id],
    )
  ).rows[0];
  if (current) await tx.query(`update auth.refresh_tokens set revoked = true, updated_at = $2 where id = $1`, [current.id, at]);
  const refresh = await insertRefreshToken(tx, at, session.user_id, session.id, current?.token ?? null);
  return answer(tx, services, session.user_id, session.id, refresh);
}

// A new pair for a refresh token, or "reused" when the token was taken for
// a stolen one and its session ended (the caller commits that, then refuses
// with REUSE_REFUSED).
export async function refreshSession(tx: Tx, services: Services, token: unknown): Promise<SessionAnswer | "reused"> {
  if (typeof token !== "string" || token === "") throw new OAuthFail("invalid_request", "refresh_token required");
  const at = now(services);
  const row = (await tx.query<RefreshTokenRow>(`select * from auth.refresh_tokens where token = $1 for update`, [token])).rows[0];
  if (!row) throw badRequest("refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  const user = await findUserById(tx, row.user_id);
  if (!user) throw badRequest("refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
  if (isBanned(user, at)) throw badRequest("user_banned", "Invalid Refresh Token: User Banned");
  const session = await findSession(tx, row.session_id);
  if (!session) throw badRequest("session_not_found", "Invalid Refresh Token: No Valid Session Found");
  if (session.not_after && session.not_after.getTime() <= at.getTime()) {
    throw badRequest("session_expired", "Invalid Refresh Token: Session Expired");
  }
  let issued: string | undefined;
  if (row.revoked) {
    const active = (
      await tx.query<RefreshTokenRow>(
        `select * from auth.refresh_tokens where session_id = $1 and not revoked order by id desc limit 1`,
        [session.id],
      )
    ).rows[0];
    if (active && active.parent === row.token) {
      issued = active.token;
    } else if (at.getTime() > new Date(row.updated_at).getTime() + REFRESH_TOKEN_REUSE_SECONDS * 1000) {
      await endSession(tx, session.id);
      return "reused";
    }
  }
  if (!issued) {
    await tx.query(`update auth.refresh_tokens set revoked = true, updated_at = $2 where id = $1 and not revoked`, [row.id, at]);
    issued = await insertRefreshToken(tx, at, row.user_id, row.session_id, row.token);
  }
  await tx.query(`update auth.sessions set refreshed_at = $2, updated_at = $2 where id = $1`, [session.id, at]);
  return answer(tx, services, row.user_id, session.id, issued);
}

export const reuseRefused = () => badRequest("refresh_token_already_used", "Invalid Refresh Token: Already Used");

export async function endSession(tx: Tx, sessionId: string): Promise<void> {
  await tx.query(`delete from auth.sessions where id = $1`, [sessionId]);
}
