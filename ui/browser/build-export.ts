// Builds the page's export against the local backend (ui/out-local): the
// backend URL, its anonymous key (fixed by the tests' secret) and the web
// site's domain of local-site.json. Run by scripts/build-local-export.
import { spawnSync } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { apiKeys } from "../../backend/src/services";
import { BACKEND_URL, EXPORT_DIR, JWT_SECRET, SITE_DOMAIN } from "./local-site";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const env = {
  ...process.env,
  NEXT_TELEMETRY_DISABLED: "1",
  SONVEX_EXPORT_DIR: EXPORT_DIR,
  SONVEX_BACKEND_URL: BACKEND_URL,
  SONVEX_BACKEND_ANON_KEY: apiKeys(JWT_SECRET).anonKey,
  SONVEX_SITE_DOMAIN: SITE_DOMAIN,
  SONVEX_SITE_ORIGIN: "",
  // The player and the playback sources are reachable as
  // window.__sonvexPlayer and window.__sonvexPlayback, for the tests to start
  // a queue and make offline copies before the library pages exist to do it.
  NEXT_PUBLIC_SONVEX_TEST_HOOKS: "1",
};
const r = spawnSync("npm", ["run", "--silent", "build"], { cwd: ui, env, stdio: "inherit" });
process.exit(r.status ?? 1);
