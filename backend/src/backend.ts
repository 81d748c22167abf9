// The local backend: one process, one loopback HTTP server for the backend's
// faces (authentication, REST, storage, realtime) and, beside it, the TLS
// server standing in for the product web site's API.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdir, mkdtemp, readFile, rm, writeFile, stat } from "node:fs/promises";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import type { Duplex } from "node:stream";
import { Database } from "./db/database.js";
import { applyMigrations } from "./db/schema.js";
import { loadTemplate } from "./db/template.js";
import { HttpError, Router, sendJson, type ApiRequest } from "./http/router.js";
import { apiKeys, sendError, Services } from "./services.js";
import { registerAuth } from "./auth/routes.js";
import { registerRest } from "./rest/routes.js";
import { registerStorage } from "./storage/routes.js";
import { registerRealtime, type UpgradeHandler } from "./realtime/routes.js";
import { registerControl } from "./control/routes.js";
import { DEFAULT_SITE_DOMAIN, startSite, type RunningSite } from "./site/server.js";
import { DEFAULT_REDIRECT_URLS } from "./auth/redirects.js";

export interface BackendOptions {
  host?: string; // 127.0.0.1
  port?: number; // 0: any free port
  // Where the database, the storage objects and the keys live across runs;
  // none: in memory and a temporary directory, gone with the process.
  dataDir?: string;
  // Control routes under /__test/, mail kept instead of printed.
  test?: boolean;
  // The product web site's stand-in: its port (0: any) and domain (default
  // "sonvex.test"), or false for none.
  site?: { port?: number; domain?: string } | false;
  // Signs access tokens and the API keys; without it, a random one (kept in
  // the data directory when there is one). A fixed secret gives fixed keys.
  jwtSecret?: string;
  // The site's own address (default: the site stand-in's, https://www.<domain>)
  // and the other addresses a sign-in may go back to (default: the
  // program's callback).
  siteUrl?: string;
  redirectUrls?: readonly string[];
}

export interface RunningBackend {
  url: string;
  anonKey: string;
  serviceKey: string;
  jwtSecret: string;
  services: Services;
  site?: RunningSite;
  // Back to the migrated template: an empty database, no objects, no mail,
  // the clock at now, every realtime socket closed.
  reset(): Promise<void>;
  close(): Promise<void>;
}

const CORS_HEADERS = {
  "Access-Control-Allow-Origin": "*",
  // X-Supabase-Api-Version: supabase-js reads the error codes of the
  // authentication face only when it can see this header.
  "Access-Control-Expose-Headers":
    "Content-Range, Content-Length, Content-Type, X-Total-Count, Content-Profile, Location, ETag, X-Supabase-Api-Version",
};

export async function startBackend(options: BackendOptions = {}): Promise<RunningBackend> {
  const host = options.host ?? "127.0.0.1";
  const test = options.test ?? false;
  const template = await loadTemplate();

  let storageDir: string;
  let db: Database;
  let jwtSecret: string;
  let scratch: string | undefined;
  let siteDir: string;
  if (options.dataDir) {
    const dataDir = path.resolve(options.dataDir);
    siteDir = path.join(dataDir, "site");
    await mkdir(dataDir, { recursive: true, mode: 0o700 });
    storageDir = path.join(dataDir, "storage");
    jwtSecret = options.jwtSecret ?? (await persistentSecret(path.join(dataDir, "secrets.json")));
    const dbDir = path.join(dataDir, "db");
    const fresh = !(await exists(path.join(dbDir, "PG_VERSION")));
    db = await Database.open(fresh ? { dataDir: dbDir, loadDataDir: template } : { dataDir: dbDir });
    if (!fresh) await applyMigrations(db.pg);
  } else {
    scratch = await mkdtemp(path.join(tmpdir(), "sonvex-backend-"));
    storageDir = path.join(scratch, "storage");
    siteDir = path.join(scratch, "site");
    jwtSecret = options.jwtSecret ?? randomBytes(32).toString("base64url");
    db = await Database.open({ loadDataDir: template });
  }
  await mkdir(storageDir, { recursive: true, mode: 0o700 });

  const server = createServer();
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, host, () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  const url = `http://${host}:${port}`;
  const keys = apiKeys(jwtSecret);
  const siteDomain = options.site === false ? undefined : (options.site?.domain ?? DEFAULT_SITE_DOMAIN);
  const siteUrl = options.siteUrl ?? (siteDomain ? `https://www.${siteDomain}` : url);
  const redirectUrls = options.redirectUrls ?? DEFAULT_REDIRECT_URLS;
  const services = new Services(
    { url, jwtSecret, anonKey: keys.anonKey, serviceKey: keys.serviceKey, test, storageDir, siteUrl, redirectUrls },
    db,
  );

  const router = new Router();
  const upgrades: UpgradeHandler[] = [];
  registerAuth(router, services);
  registerRest(router, services);
  registerStorage(router, services);
  upgrades.push(registerRealtime(router, services));
  if (test) registerControl(router, services, { template });

  server.on("request", (req, res) => void dispatch(router, services, req, res));
  server.on("upgrade", (req: IncomingMessage, socket: Duplex, head: Buffer) => {
    for (const u of upgrades) if (u(req, socket, head)) return;
    socket.destroy();
  });

  const site =
    options.site === false
      ? undefined
      : await startSite(services, { host, port: options.site?.port ?? 0, domain: options.site?.domain, dir: siteDir });

  const handle: RunningBackend = {
    url,
    anonKey: keys.anonKey,
    serviceKey: keys.serviceKey,
    jwtSecret,
    services,
    site,
    async reset() {
      const old = services.db;
      await old.settled();
      services.db = await Database.open({ loadDataDir: template });
      await old.close();
      services.clock.reset();
      services.outbox.clear();
      await rm(storageDir, { recursive: true, force: true });
      await mkdir(storageDir, { recursive: true, mode: 0o700 });
      await services.runResetHooks();
    },
    async close() {
      await services.runResetHooks();
      await site?.close();
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      await services.db.close();
      if (scratch) await rm(scratch, { recursive: true, force: true });
    },
  };
  if (test) services.onControlReset = () => handle.reset();
  return handle;
}

async function dispatch(router: Router, services: Services, raw: IncomingMessage, res: ServerResponse): Promise<void> {
  for (const [k, v] of Object.entries(CORS_HEADERS)) res.setHeader(k, v);
  try {
    const method = (raw.method ?? "GET").toUpperCase();
    const url = new URL(raw.url ?? "/", services.config.url);
    if (method === "OPTIONS") {
      res.writeHead(200, {
        "Access-Control-Allow-Methods": "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS",
        "Access-Control-Allow-Headers": String(raw.headers["access-control-request-headers"] ?? "*"),
        "Access-Control-Max-Age": "86400",
      });
      res.end();
      return;
    }
    let path_: string;
    try {
      path_ = decodeURIComponent(url.pathname);
    } catch {
      throw new HttpError(400, { message: "Malformed URL" });
    }
    const found = router.match(method, path_);
    const req: ApiRequest = { method, url, path: path_, headers: raw.headers, params: {}, raw };
    if (found === null || found === "method") {
      // The gateway asks every request under a service for its key first.
      if (/^\/(auth|rest|storage|realtime)\/v1(\/|$)/.test(path_)) services.requireApiKey(req);
      if (found === null) throw new HttpError(404, { message: "no Route matched with those values" });
      throw new HttpError(405, { message: "Method not allowed" });
    }
    req.params = found.params;
    if (!found.route.options.open) services.requireApiKey(req);
    await found.route.handler(req, res);
  } catch (e) {
    if (res.headersSent) {
      res.destroy();
      return;
    }
    if (e instanceof HttpError) {
      sendError(res, e);
    } else {
      console.error("backend: unexpected failure:", e);
      sendJson(res, 500, { message: "Internal server error" });
    }
  }
}

async function exists(p: string): Promise<boolean> {
  try {
    await stat(p);
    return true;
  } catch {
    return false;
  }
}

async function persistentSecret(file: string): Promise<string> {
  try {
    const saved = JSON.parse(await readFile(file, "utf8")) as { jwtSecret?: unknown };
    if (typeof saved.jwtSecret === "string" && saved.jwtSecret.length >= 32) return saved.jwtSecret;
  } catch {
    // first start
  }
  const jwtSecret = randomBytes(32).toString("base64url");
  await writeFile(file, JSON.stringify({ jwtSecret }) + "\n", { mode: 0o600 });
  return jwtSecret;
}
