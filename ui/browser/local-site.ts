// Where the browser tests find the local backend and the export built
// against it (local-site.json, shared with the end-to-end tests of the
// real window). A checkout may move the ports with local-site.local.json
// (not committed), so that two checkouts on one machine can test at once.
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import shared from "./local-site.json";

const override = fileURLToPath(new URL("./local-site.local.json", import.meta.url));
const site: typeof shared = existsSync(override) ? { ...shared, ...JSON.parse(readFileSync(override, "utf8")) } : shared;

export const BACKEND_PORT = site.backendPort;
export const SITE_PORT = site.sitePort;
export const PAGE_PORT = site.pagePort;
export const JWT_SECRET = site.jwtSecret;
export const SITE_DOMAIN = site.siteDomain;
export const EXPORT_DIR = site.exportDir;
export const BACKEND_URL = `http://127.0.0.1:${BACKEND_PORT}`;
export const PAGE_ORIGIN = `http://127.0.0.1:${PAGE_PORT}`;
export const SITE_ORIGIN = `https://www.${SITE_DOMAIN}`;
