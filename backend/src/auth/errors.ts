// Failures of the authentication face, answered as the hosted service
// answers them. A client that asks for API version 2024-01-01 or later (the
// header X-Supabase-Api-Version; supabase-js always does) gets
// {code: <error code>, message}; an older one {code: <status>, error_code,
// msg}. OAuth-style failures are {error, error_description}.
import type { ServerResponse } from "node:http";
import { header, HttpError, type ApiRequest, type Handler } from "../http/router.js";

export const API_VERSION_HEADER = "X-Supabase-Api-Version";
const API_VERSION_2024 = "2024-01-01";

export class AuthFail extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    // Extra members of the body, e.g. weak_password.
    readonly extra: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

export class OAuthFail extends Error {
  constructor(
    readonly error: string,
    readonly description: string,
  ) {
    super(`${error}: ${description}`);
  }
}

export const badRequest = (code: string, message: string) => new AuthFail(400, code, message);
export const forbidden = (code: string, message: string) => new AuthFail(403, code, message);
export const notFound = (code: string, message: string) => new AuthFail(404, code, message);
export const unprocessable = (code: string, message: string, extra?: Record<string, unknown>) =>
  new AuthFail(422, code, message, extra);

export function weakPassword(message: string, reasons: string[]): AuthFail {
  return new AuthFail(422, "weak_password", message, { weak_password: { reasons } });
}

// The API version a request asks for, when it names a valid one.
function requestedVersion(req: ApiRequest): string | undefined {
  const v = header(req, API_VERSION_HEADER);
  return v && /^2[0-9]{3}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$/.test(v) ? v : undefined;
}

export function toHttpError(req: ApiRequest, e: AuthFail | OAuthFail): HttpError {
  if (e instanceof OAuthFail) return new HttpError(400, { error: e.error, error_description: e.description });
  const version = requestedVersion(req);
  const headers: Record<string, string> = { "x-sb-error-code": e.code };
  if (version && version >= API_VERSION_2024) {
    headers[API_VERSION_HEADER] = API_VERSION_2024;
    return new HttpError(e.status, { code: e.code, message: e.message, ...e.extra }, headers);
  }
  return new HttpError(e.status, { code: e.status, error_code: e.code, msg: e.message, ...e.extra }, headers);
}

// A handler whose AuthFail and OAuthFail become the service's answers.
export function authHandler(fn: (req: ApiRequest, res: ServerResponse) => Promise<void>): Handler {
  return async (req, res) => {
    try {
      await fn(req, res);
    } catch (e) {
      if (e instanceof AuthFail || e instanceof OAuthFail) throw toHttpError(req, e);
      throw e;
    }
  };
}
