// Where the browser tests find the local backend and the export built
// against it (local-site.json, shared with the end-to-end tests of the
// real window).
import site from "./local-site.json";

export const BACKEND_PORT = site.backendPort;
export const SITE_PORT = site.sitePort;
export const PAGE_PORT = site.pagePort;
export const JWT_SECRET = site.jwtSecret;
export const SITE_DOMAIN = site.siteDomain;
export const EXPORT_DIR = site.exportDir;
export const BACKEND_URL = `http://127.0.0.1:${BACKEND_PORT}`;
export const PAGE_ORIGIN = `http://127.0.0.1:${PAGE_PORT}`;
export const SITE_ORIGIN = `https://www.${SITE_DOMAIN}`;
