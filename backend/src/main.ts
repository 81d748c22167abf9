// npm run start -- [--port N] [--data-dir DIR] [--site-port N] [--domain D] [--redirect-url U]... [--seed] [--test] [--jwt-secret S]
// Starts the local backend and the web site's stand-in, and prints where
// they answer and with which keys.
import { parseArgs } from "node:util";
import { startBackend, type RunningBackend } from "./backend.js";
import { createUser } from "./auth/admin.js";
import { DEFAULT_SITE_DOMAIN } from "./site/server.js";
import { checkDomain } from "./site/tls.js";
import { DEFAULT_REDIRECT_URLS } from "./auth/redirects.js";

const usage = `usage: npm run start -- [options]
  --port N         the backend's port on 127.0.0.1 (default 54321; 0 for any)
  --data-dir DIR   keep the database, storage objects, keys and the site's
                   certificates there across runs (default: in memory and a
                   temporary directory, gone at exit)
  --site-port N    the web site's API port, https (default 0: any)
  --domain D       the web site's domain; its certificate names www.D and D
                   (default ${DEFAULT_SITE_DOMAIN})
  --redirect-url U an address besides the site's (https://www.D) that a
                   sign-in may go back to; "*" stands for any run of
                   characters but "." and "/", "**" for any run; may be
                   given again (default: ${DEFAULT_REDIRECT_URLS.join(", ")})
  --seed           make a confirmed account with a username unless it exists,
                   and print how to sign in with it
  --test           add the test-only control routes under /__test/
  --jwt-secret S   sign tokens and keys with this secret (fixed keys)`;

let parsed;
try {
  parsed = parseArgs({
    options: {
      port: { type: "string", default: "54321" },
      "data-dir": { type: "string" },
      "site-port": { type: "string", default: "0" },
      domain: { type: "string", default: DEFAULT_SITE_DOMAIN },
      "redirect-url": { type: "string", multiple: true },
      seed: { type: "boolean", default: false },
      test: { type: "boolean", default: false },
      "jwt-secret": { type: "string" },
      help: { type: "boolean", default: false },
    },
  });
} catch (e) {
  console.error(`${(e as Error).message}\n${usage}`);
  process.exit(2);
}
const { values } = parsed;
if (values.help) {
  console.log(usage);
  process.exit(0);
}

function port(name: string, text: string): number {
  const n = Number(text);
  if (!/^\d+$/.test(text) || n > 65535) {
    console.error(`--${name}: expected a port number, found "${text}"`);
    process.exit(2);
  }
  return n;
}

let domain: string;
try {
  domain = checkDomain(values.domain);
} catch (e) {
  console.error(`--domain: ${(e as Error).message}`);
  process.exit(2);
}

const backend = await startBackend({
  port: port("port", values.port),
  dataDir: values["data-dir"],
  test: values.test,
  site: { port: port("site-port", values["site-port"]), domain },
  jwtSecret: values["jwt-secret"],
  redirectUrls: values["redirect-url"],
});

// The account a newcomer signs in with.
const SEED = { email: `demo@${domain}`, password: "sonvex-demo", username: "demo" };

async function seed(b: RunningBackend): Promise<{ email: string; password: string; username: string; created: boolean }> {
  const existing = await b.services.db.asOwner(
    async (tx) => (await tx.query<{ id: string }>(`select id from auth.users where lower(email) = lower($1)`, [SEED.email])).rows[0],
  );
  const id = existing?.id ?? (await createUser(b.services, { email: SEED.email, password: SEED.password, confirmed: true })).id;
  // A username chosen since stays.
  const username = await b.services.db.asOwner(
    async (tx) =>
      (
        await tx.query<{ username: string }>(
          `insert into public.profiles (id, username) values ($1, $2)
           on conflict (id) do update set username = coalesce(public.profiles.username, excluded.username)
           returning username`,
          [id, SEED.username],
        )
      ).rows[0].username,
  );
  return { ...SEED, username, created: !existing };
}

const seeded = values.seed ? await seed(backend) : undefined;

const info = {
  url: backend.url,
  anonKey: backend.anonKey,
  serviceKey: backend.serviceKey,
  siteUrl: backend.site?.url ?? null,
  siteOrigin: backend.site?.origin ?? null,
  siteDomain: backend.site?.domain ?? null,
  siteCaFile: backend.site?.caFile ?? null,
  siteConnectTo: backend.site?.connectTo ?? null,
  seed: seeded ? { email: seeded.email, password: seeded.password, username: seeded.username } : null,
};
console.log(`Local backend ready (test and development only).
  backend URL:    ${info.url}
  anonymous key:  ${info.anonKey}
  service key:    ${info.serviceKey}
  web site API:   ${info.siteOrigin ?? "(none)"} at ${info.siteUrl ?? "-"}
  site CA file:   ${info.siteCaFile ?? "(none)"}
  connect-to:     ${info.siteConnectTo ?? "-"}`);
if (seeded) {
  console.log(`  account:        ${seeded.email} / ${seeded.password} (username @${seeded.username}${seeded.created ? ", just made" : ""})`);
}
if (!values.test) console.log("  Mail (sign-up and recovery codes) is printed here.");
// One line of JSON for scripts that start the backend.
console.log(`SONVEX_LOCAL_BACKEND ${JSON.stringify(info)}`);

let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  await backend.close();
  process.exit(0);
};
process.on("SIGINT", () => void stop());
process.on("SIGTERM", () => void stop());
