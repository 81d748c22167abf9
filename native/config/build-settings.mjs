// Resolves the build settings of build-settings.conf beside this file: the
// file's values, overridden by environment variables of the same name, with
// the derived defaults filled in and every value checked. The one resolver of
// both builds: next.config.ts imports it, and the native build runs
//   node build-settings.mjs [--file PATH]
// which prints the resolved settings as one JSON object (or the first problem
// on stderr, exit status 1); with --missing-backend it prints instead the
// names of the backend settings that hold no operator's value, one a line
// (scripts/run chooses its program by them).

import { readFileSync, realpathSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, join } from "node:path";

export const SETTING_NAMES = [
  "SONVEX_BACKEND_URL",
  "SONVEX_BACKEND_ANON_KEY",
  "SONVEX_SITE_DOMAIN",
  "SONVEX_SITE_ORIGIN",
  "SONVEX_UPDATER_PUBKEY",
  "SONVEX_SUPPORT_EMAIL",
  "SONVEX_WEBAUTHN_RP_ID",
];

export const DEFAULT_SETTINGS_FILE = join(dirname(fileURLToPath(import.meta.url)), "build-settings.conf");

export class BuildSettingsError extends Error {}

function problem(message) {
  return new BuildSettingsError(message);
}

// NAME=value lines; "#" comments and blank lines skipped.
export function parseSettingsText(text, source = "build settings") {
  const values = new Map();
  text.split(/\r?\n/).forEach((raw, index) => {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) return;
    const eq = line.indexOf("=");
    const where = `${source}:${index + 1}`;
    if (eq <= 0) throw problem(`${where}: expected NAME=value, found "${line}"`);
    const name = line.slice(0, eq).trim();
    if (!SETTING_NAMES.includes(name)) throw problem(`${where}: unknown setting ${name}`);
    if (values.has(name)) throw problem(`${where}: ${name} is set twice`);
    values.set(name, line.slice(eq + 1).trim());
  });
  for (const name of SETTING_NAMES) {
    if (!values.has(name)) throw problem(`${source}: ${name} is missing`);
  }
  return values;
}

const LABEL = /^(?!-)[a-z0-9-]{1,63}(?<!-)$/;

function isHostName(value) {
  const labels = value.split(".");
  return value.length <= 253 && labels.length >= 2 && labels.every((l) => LABEL.test(l));
}

const STRICT_BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function decodeBase64(value) {
  if (value === "" || !STRICT_BASE64.test(value)) return null;
  return Buffer.from(value, "base64");
}

// A minisign public-key file: "untrusted comment: ..." then the base64 of
// "Ed" ‖ key id (8 bytes) ‖ Ed25519 public key (32 bytes).
function isMinisignPublicKeyFile(bytes) {
  const lines = bytes.toString("utf8").split("\n");
  if (lines.length > 3 || (lines.length === 3 && lines[2] !== "")) return false;
  if (!lines[0].startsWith("untrusted comment:")) return false;
  const key = decodeBase64((lines[1] ?? "").trim());
  return key !== null && key.length === 42 && key[0] === 0x45 && key[1] === 0x64;
}

// https on any host; plain http only on the loopback names with a port, for
// the local backend (backend/ in this repository).
function checkBackendUrl(value) {
  let url;
  try {
    url = new URL(value);
  } catch {
    throw problem(`SONVEX_BACKEND_URL: not a URL: "${value}"`);
  }
  const canonical = url.origin + (url.pathname === "/" ? "" : url.pathname);
  const loopback = url.protocol === "http:" && ["127.0.0.1", "localhost"].includes(url.hostname) && url.port !== "";
  if ((url.protocol !== "https:" && !loopback) || url.username || url.password || value !== canonical) {
    throw problem(
      `SONVEX_BACKEND_URL: expected https://host[/path] without a trailing slash, or http://127.0.0.1:<port> or http://localhost:<port> for the local backend, found "${value}"`,
    );
  }
}

// text: the settings file's text (DEFAULT_SETTINGS_FILE's when not given),
// source: its name in messages; env: the variables that override it.
/**
 * @param {{ text?: string, source?: string, env?: Record<string, string | undefined> }} [options]
 * @returns {Record<string, string>}
 */
export function resolveBuildSettings({ text, source, env = process.env } = {}) {
  const fileText = text ?? readFileSync(DEFAULT_SETTINGS_FILE, "utf8");
  const values = parseSettingsText(fileText, source ?? DEFAULT_SETTINGS_FILE);
  for (const name of SETTING_NAMES) {
    if (env[name] !== undefined) values.set(name, env[name].trim());
  }
  const s = Object.fromEntries(SETTING_NAMES.map((n) => [n, values.get(n)]));

  checkBackendUrl(s.SONVEX_BACKEND_URL);

  if (/\s/.test(s.SONVEX_BACKEND_ANON_KEY)) throw problem("SONVEX_BACKEND_ANON_KEY: contains white space");

  const domain = s.SONVEX_SITE_DOMAIN;
  if (!isHostName(domain) || domain.startsWith("www.")) {
    throw problem(`SONVEX_SITE_DOMAIN: expected a lower-case domain without "www." or a scheme, found "${domain}"`);
  }

  if (s.SONVEX_SITE_ORIGIN === "") s.SONVEX_SITE_ORIGIN = `https://www.${domain}`;
  if (![`https://www.${domain}`, `https://${domain}`].includes(s.SONVEX_SITE_ORIGIN)) {
    throw problem(
      `SONVEX_SITE_ORIGIN: expected https://www.${domain} or https://${domain}, found "${s.SONVEX_SITE_ORIGIN}"`,
    );
  }

  const pubkey = s.SONVEX_UPDATER_PUBKEY;
  if (pubkey !== "") {
    const bytes = decodeBase64(pubkey);
    if (bytes === null || !isMinisignPublicKeyFile(bytes)) {
      throw problem("SONVEX_UPDATER_PUBKEY: expected the base64 of a minisign public-key file");
    }
  }

  if (s.SONVEX_SUPPORT_EMAIL !== "" && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(s.SONVEX_SUPPORT_EMAIL)) {
    throw problem(`SONVEX_SUPPORT_EMAIL: not an e-mail address: "${s.SONVEX_SUPPORT_EMAIL}"`);
  }

  if (s.SONVEX_WEBAUTHN_RP_ID === "") s.SONVEX_WEBAUTHN_RP_ID = domain;
  if (!isHostName(s.SONVEX_WEBAUTHN_RP_ID)) {
    throw problem(`SONVEX_WEBAUTHN_RP_ID: expected a lower-case domain, found "${s.SONVEX_WEBAUTHN_RP_ID}"`);
  }
  return s;
}

// The two settings without which the page cannot reach a backend, when they
// hold no operator's value: the anonymous key empty, or the backend URL on
// the reserved top-level domain "invalid" (RFC 6761, section 6.4: it never
// resolves), as the committed placeholder is. The page decides the same way
// (ui/lib/backend/client.ts); scripts/run starts the local backend when both
// are missing.
/**
 * @param {Record<string, string>} s resolved settings
 * @returns {string[]} the names of the missing ones
 */
export function missingBackendSettings(s) {
  const missing = [];
  let host = "";
  try {
    host = new URL(s.SONVEX_BACKEND_URL).hostname;
  } catch {
    // Not a URL at all: as good as none.
  }
  if (host === "" || host === "invalid" || host.endsWith(".invalid")) missing.push("SONVEX_BACKEND_URL");
  if (s.SONVEX_BACKEND_ANON_KEY === "") missing.push("SONVEX_BACKEND_ANON_KEY");
  return missing;
}

function main(argv) {
  let file = DEFAULT_SETTINGS_FILE;
  let missingOnly = false;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--file" && i + 1 < argv.length) file = argv[++i];
    else if (argv[i] === "--missing-backend") missingOnly = true;
    else throw problem(`usage: node build-settings.mjs [--file PATH] [--missing-backend]`);
  }
  let text;
  try {
    text = readFileSync(file, "utf8");
  } catch (e) {
    throw problem(`${file}: ${e.message}`);
  }
  const settings = resolveBuildSettings({ text, source: file });
  if (missingOnly) {
    for (const name of missingBackendSettings(settings)) process.stdout.write(name + "\n");
  } else {
    process.stdout.write(JSON.stringify(settings) + "\n");
  }
}

if (process.argv[1] && realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url))) {
  try {
    main(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`build settings: ${e.message}\n`);
    process.exit(1);
  }
}
