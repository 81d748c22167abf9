// What every face of the backend shares: its settings and keys, the clock,
// the database, the outbox and the callers' identities.
import type { ServerResponse } from "node:http";
import { Clock } from "./clock.js";
import type { Database, ApiRole } from "./db/database.js";
import { signJwt, verifyJwt, type JwtClaims } from "./jwt.js";
import { Outbox } from "./outbox.js";
import { AttemptLimits } from "./auth/limits.js";
import { bearerToken, header, HttpError, type ApiRequest } from "./http/router.js";

export interface BackendConfig {
  // Where the backend answers, e.g. "http://127.0.0.1:54321".
  url: string;
  // Signs access tokens and the API keys.
  jwtSecret: string;
  anonKey: string;
  serviceKey: string;
  // Control routes and no console mail: started by the tests.
  test: boolean;
  // Where storage objects live on disk.
  storageDir: string;
  // The site's own address, where sign-ins go back by default, and the
  // program's other redirect addresses that sign-ins may go back to.
  siteUrl: string;
  redirectUrls: readonly string[];
}

export interface Caller {
  role: ApiRole;
  claims: JwtClaims;
  // The access token as sent, when the caller sent one of a user.
  token?: string;
}

// Resets that a face needs when the tests start over (sockets, caches).
export type ResetHook = () => Promise<void> | void;

export class Services {
  readonly clock = new Clock();
  readonly outbox: Outbox;
  // The authentication face's counts of tries per address and account.
  readonly limits = new AttemptLimits(this.clock);
  private resetHooks: ResetHook[] = [];

  constructor(
    readonly config: BackendConfig,
    public db: Database,
  ) {
    this.outbox = new Outbox(!config.test);
    this.onReset(() => this.limits.clear());
  }

  // Set by the backend in test mode: the control route's way to reset.
  onControlReset?: () => Promise<void>;

  onReset(hook: ResetHook): void {
    this.resetHooks.push(hook);
  }

  async runResetHooks(): Promise<void> {
    for (const h of this.resetHooks) await h();
  }

  signToken(claims: JwtClaims): string {
    return signJwt(claims, this.config.jwtSecret);
  }

  // A token signed by this backend, valid now; the failure's reason else.
  checkToken(token: string) {
    return verifyJwt(token, this.config.jwtSecret, this.clock.nowSeconds());
  }

  // The API key of a request (header or query, as the gateway reads it):
  // the anonymous or the service key, else an HttpError 401.
  requireApiKey(req: ApiRequest): "anon" | "service_role" {
    const key = header(req, "apikey") ?? req.url.searchParams.get("apikey") ?? undefined;
    if (!key) throw new HttpError(401, { message: "No API key found in request", hint: "No `apikey` request header or url param was found." });
    if (key === this.config.anonKey) return "anon";
    if (key === this.config.serviceKey) return "service_role";
    throw new HttpError(401, { message: "Invalid API key", hint: "Double check your Supabase `anon` or `service_role` API key." });
  }

  // Who calls: the bearer token's role and claims (an API key sent as the
  // bearer is the anonymous or service caller), or the API key's when there
  // is no bearer. `invalid` builds the face's own answer to a bad token.
  caller(req: ApiRequest, invalid: (reason: string) => HttpError): Caller {
    const token = bearerToken(req);
    if (!token) {
      const key = this.requireApiKey(req);
      return { role: key, claims: { role: key } };
    }
    const check = this.checkToken(token);
    if (!check.ok) throw invalid(check.reason === "expired" ? "JWT expired" : "invalid JWT");
    const role = check.claims.role;
    if (role !== "anon" && role !== "authenticated" && role !== "service_role") throw invalid("invalid JWT role");
    return { role, claims: check.claims, token: role === "authenticated" ? token : undefined };
  }
}

// The API keys of a secret. The same secret always gives the same keys, so
// that a build of the page made against one run of the backend works with
// the next.
export function apiKeys(secret: string): { anonKey: string; serviceKey: string } {
  const base = { iss: "supabase", ref: "local", iat: 1767225600, exp: 4102444800 };
  return {
    anonKey: signJwt({ ...base, role: "anon" }, secret),
    serviceKey: signJwt({ ...base, role: "service_role" }, secret),
  };
}

export function sendError(res: ServerResponse, e: HttpError): void {
  res.writeHead(e.status, { "Content-Type": "application/json; charset=utf-8", ...e.headers });
  res.end(e.body === undefined ? "" : JSON.stringify(e.body));
}
