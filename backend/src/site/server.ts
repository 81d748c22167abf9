// The product web site's API stand-in: /api/ over TLS on loopback, for the
// names "www.<domain>" and "<domain>", with a CA made at start. Routes answer
// JSON; failures are {error, code?}. Each route checks the caller's access
// token itself (see http.ts), except those called before sign-in.
import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { HttpError, Router, sendJson, type ApiRequest } from "../http/router.js";
import { sendError, type Services } from "../services.js";
import { makeCertificates } from "./tls.js";
import { registerProfileRoutes } from "./profile.js";
import { registerDeviceLinkRoutes } from "./device-link.js";
import { registerPlayerRoutes } from "./player.js";
import { registerSharingRoutes } from "./sharing.js";
import { registerLibraryRoutes } from "./library.js";
import { registerPlaylistRoutes } from "./playlists.js";
import { registerNotificationRoutes } from "./notifications.js";
import { registerOpenLinkRoutes } from "./open-link.js";
import { registerTrackSharingRoutes } from "./track-sharing.js";
import { registerAccountRoutes } from "./account.js";
import { registerProfilesRoutes } from "./profiles.js";
import { registerAnalyticsRoutes } from "./analytics.js";

export const DEFAULT_SITE_DOMAIN = "sonvex.test";

export interface SiteOptions {
  host: string;
  port: number;
  // Where the CA and the certificate with their keys are written.
  dir: string;
  domain?: string;
}

export interface RunningSite {
  // Where it listens, e.g. "https://127.0.0.1:8443" (the certificate names
  // the domain, so a client connects here and checks for `origin`'s host).
  url: string;
  // The site's origin as the page builds its requests on it.
  origin: string;
  domain: string;
  port: number;
  // The PEM file of the CA that signed the site's certificate.
  caFile: string;
  // curl's --connect-to form, as the test program reads it: both names on
  // port 443 to this server.
  connectTo: string;
  close(): Promise<void>;
}

export async function startSite(services: Services, opts: SiteOptions): Promise<RunningSite> {
  const domain = opts.domain ?? DEFAULT_SITE_DOMAIN;
  const certs = await makeCertificates(opts.dir, domain);
  const router = new Router();
  registerProfileRoutes(router, services);
  registerDeviceLinkRoutes(router, services);
  registerPlayerRoutes(router, services);
  registerSharingRoutes(router, services, { origin: `https://www.${domain}` });
  registerLibraryRoutes(router, services);
  registerPlaylistRoutes(router, services);
  registerNotificationRoutes(router, services);
  registerOpenLinkRoutes(router, services);
  registerTrackSharingRoutes(router, services, { origin: `https://www.${domain}` });
  registerAccountRoutes(router, services);
  registerProfilesRoutes(router, services);
  registerAnalyticsRoutes(router, services);

  const server: Server = createServer({ cert: certs.cert, key: certs.key });
  server.on("request", (req, res) => void dispatch(router, req, res));
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(opts.port, opts.host, () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    url: `https://${opts.host}:${port}`,
    origin: `https://www.${domain}`,
    domain,
    port,
    caFile: certs.caFile,
    connectTo: [`www.${domain}`, domain].map((n) => `${n}:443:${opts.host}:${port}`).join(","),
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

async function dispatch(router: Router, raw: IncomingMessage, res: ServerResponse): Promise<void> {
  // The page reaches the site through the shell's HTTP plugin (no CORS);
  // a page in a plain browser needs the headers.
  res.setHeader("Access-Control-Allow-Origin", "*");
  try {
    const method = (raw.method ?? "GET").toUpperCase();
    const url = new URL(raw.url ?? "/", "https://site.invalid");
    if (method === "OPTIONS") {
      res.writeHead(204, {
        "Access-Control-Allow-Methods": "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS",
        "Access-Control-Allow-Headers": String(raw.headers["access-control-request-headers"] ?? "authorization, content-type"),
        "Access-Control-Max-Age": "86400",
      });
      res.end();
      return;
    }
    let path: string;
    try {
      path = decodeURIComponent(url.pathname);
    } catch {
      throw new HttpError(400, { error: "Malformed address." });
    }
    const found = router.match(method, path);
    if (found === null) throw new HttpError(404, { error: "Not found.", code: "not_found" });
    if (found === "method") throw new HttpError(405, { error: "Method not allowed.", code: "method_not_allowed" });
    const req: ApiRequest = { method, url, path, headers: raw.headers, params: found.params, raw };
    await found.route.handler(req, res);
  } catch (e) {
    if (res.headersSent) {
      res.destroy();
      return;
    }
    if (e instanceof HttpError) {
      sendError(res, e);
    } else {
      console.error("site: unexpected failure:", e);
      sendJson(res, 500, { error: "Something went wrong on our side." });
    }
  }
}
