// npm run start [-- --port N] [--data-dir DIR] [--site-port N] [--test]
// Starts the local backend and prints where it answers and with which keys.
import { parseArgs } from "node:util";
import { startBackend } from "./backend.js";

const { values } = parseArgs({
  options: {
    port: { type: "string", default: "54321" },
    "data-dir": { type: "string" },
    "site-port": { type: "string", default: "0" },
    test: { type: "boolean", default: false },
    "jwt-secret": { type: "string" },
    help: { type: "boolean", default: false },
  },
});

if (values.help) {
  console.log(`usage: npm run start -- [--port N] [--data-dir DIR] [--site-port N] [--test]
  --port       the backend's port on 127.0.0.1 (default 54321; 0 for any)
  --data-dir   keep the database, storage objects and keys there across runs
               (default: in memory, gone at exit)
  --site-port  the web site's API port (default 0: any)
  --test       add the test-only control routes under /__test/
  --jwt-secret sign tokens and keys with this secret (fixed keys; tests)`);
  process.exit(0);
}

const backend = await startBackend({
  port: Number(values.port),
  dataDir: values["data-dir"],
  test: values.test,
  site: { port: Number(values["site-port"]) },
  jwtSecret: values["jwt-secret"],
});

const info = {
  url: backend.url,
  anonKey: backend.anonKey,
  serviceKey: backend.serviceKey,
  siteUrl: backend.site?.url ?? null,
  siteCaFile: backend.site?.caFile ?? null,
};
console.log(`Local backend ready.
  backend URL:   ${info.url}
  anonymous key: ${info.anonKey}
  service key:   ${info.serviceKey}
  site API:      ${info.siteUrl ?? "(none)"}
  site CA file:  ${info.siteCaFile ?? "(none)"}`);
// One line of JSON for scripts that start the backend.
console.log(`SONVEX_LOCAL_BACKEND ${JSON.stringify(info)}`);

const stop = async () => {
  await backend.close();
  process.exit(0);
};
process.on("SIGINT", () => void stop());
process.on("SIGTERM", () => void stop());
