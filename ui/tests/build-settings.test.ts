import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { missingBackendSettings, resolveBuildSettings } from "../../native/config/build-settings.mjs";
import { missingBackendSettings as missingOnThePage } from "@/lib/backend/client";

// A minisign public-key file for a made-up key: "Ed" ‖ 8-byte key id ‖ 32-byte key.
const keyLine = Buffer.concat([Buffer.from("Ed"), Buffer.alloc(8, 1), Buffer.alloc(32, 2)]).toString("base64");
const pubkeyFile = `untrusted comment: minisign public key 0101010101010101\n${keyLine}\n`;
const pubkey = Buffer.from(pubkeyFile).toString("base64");

const base = [
  "# comment",
  "",
  "SONVEX_BACKEND_URL=https://abc.backend.example",
  "SONVEX_BACKEND_ANON_KEY=anon.key.value",
  "SONVEX_SITE_DOMAIN=example.com",
  "SONVEX_SITE_ORIGIN=",
  "SONVEX_UPDATER_PUBKEY=",
  "SONVEX_SUPPORT_EMAIL=help@example.com",
  "SONVEX_WEBAUTHN_RP_ID=",
].join("\n");

function resolve(env: Record<string, string> = {}, text = base) {
  return resolveBuildSettings({ text, source: "test.conf", env });
}

describe("build settings", () => {
  it("fills the derived values from the domain", () => {
    const s = resolve();
    expect(s.SONVEX_SITE_ORIGIN).toBe("https://www.example.com");
    expect(s.SONVEX_WEBAUTHN_RP_ID).toBe("example.com");
    expect(s.SONVEX_BACKEND_ANON_KEY).toBe("anon.key.value");
  });

  it("lets the environment override the file, an empty variable included", () => {
    const s = resolve({ SONVEX_SITE_DOMAIN: "other.org", SONVEX_SUPPORT_EMAIL: "", SONVEX_UPDATER_PUBKEY: pubkey });
    expect(s.SONVEX_SITE_DOMAIN).toBe("other.org");
    expect(s.SONVEX_SITE_ORIGIN).toBe("https://www.other.org");
    expect(s.SONVEX_SUPPORT_EMAIL).toBe("");
    expect(s.SONVEX_UPDATER_PUBKEY).toHaveLength(152);
  });

  it.each(["http://127.0.0.1:54321", "http://localhost:8000", "https://abc.backend.example/base"])(
    "accepts the backend URL %s",
    (url) => {
      expect(resolve({ SONVEX_BACKEND_URL: url }).SONVEX_BACKEND_URL).toBe(url);
    },
  );

  it("accepts the bare domain as the origin", () => {
    expect(resolve({ SONVEX_SITE_ORIGIN: "https://example.com" }).SONVEX_SITE_ORIGIN).toBe("https://example.com");
  });

  it.each([
    [{ SONVEX_BACKEND_URL: "http://abc.backend.example" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "http://abc.backend.example:54321" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "http://10.0.0.1:54321" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "http://127.0.0.2:54321" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "http://localhost.example.com:54321" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "http://127.0.0.1" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "http://127.0.0.1:54321/" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "http://user:pw@127.0.0.1:54321" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "ws://127.0.0.1:54321" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "https://abc.backend.example/" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "https://abc.backend.example?x=1" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_BACKEND_URL: "" }, "SONVEX_BACKEND_URL"],
    [{ SONVEX_SITE_DOMAIN: "https://example.com" }, "SONVEX_SITE_DOMAIN"],
    [{ SONVEX_SITE_DOMAIN: "www.example.com" }, "SONVEX_SITE_DOMAIN"],
    [{ SONVEX_SITE_DOMAIN: "Example.com" }, "SONVEX_SITE_DOMAIN"],
    [{ SONVEX_SITE_DOMAIN: "" }, "SONVEX_SITE_DOMAIN"],
    [{ SONVEX_SITE_ORIGIN: "https://www.example.com/" }, "SONVEX_SITE_ORIGIN"],
    [{ SONVEX_SITE_ORIGIN: "http://www.example.com" }, "SONVEX_SITE_ORIGIN"],
    [{ SONVEX_SITE_ORIGIN: "https://app.example.com" }, "SONVEX_SITE_ORIGIN"],
    [{ SONVEX_UPDATER_PUBKEY: pubkey.slice(0, -4) }, "SONVEX_UPDATER_PUBKEY"],
    [{ SONVEX_UPDATER_PUBKEY: Buffer.from("untrusted comment: x\nAAAA\n").toString("base64") }, "SONVEX_UPDATER_PUBKEY"],
    [{ SONVEX_SUPPORT_EMAIL: "not an address" }, "SONVEX_SUPPORT_EMAIL"],
    [{ SONVEX_WEBAUTHN_RP_ID: "https://example.com" }, "SONVEX_WEBAUTHN_RP_ID"],
    [{ SONVEX_BACKEND_ANON_KEY: "two words" }, "SONVEX_BACKEND_ANON_KEY"],
  ])("refuses %o", (env, name) => {
    expect(() => resolve(env)).toThrow(name);
  });

  it.each([
    [base.replace("SONVEX_SITE_ORIGIN=\n", ""), "SONVEX_SITE_ORIGIN is missing"],
    [`${base}\nSONVEX_SITE_DOMAIN=again.com`, "test.conf:10: SONVEX_SITE_DOMAIN is set twice"],
    [`${base}\nSONVEX_SITE_DOMIAN=typo.com`, "test.conf:10: unknown setting SONVEX_SITE_DOMIAN"],
    [`${base}\njust words`, "test.conf:10: expected NAME=value"],
  ])("reports a malformed file", (text, message) => {
    expect(() => resolve({}, text)).toThrow(message);
  });

  it("resolves the committed settings file", () => {
    const s = resolveBuildSettings({ env: {} });
    expect(s.SONVEX_BACKEND_URL.startsWith("https://")).toBe(true);
    expect(s.SONVEX_SITE_ORIGIN).toBe(`https://www.${s.SONVEX_SITE_DOMAIN}`);
  });
});

// The committed file's placeholders, an operator's values over them, and
// what stays missing. "invalid" is the reserved top-level domain of RFC 6761
// (section 6.4), and only as the last label.
describe("backend settings that hold no operator's value", () => {
  const committed = (env: Record<string, string>) => resolveBuildSettings({ env });
  const both = ["SONVEX_BACKEND_URL", "SONVEX_BACKEND_ANON_KEY"];
  it.each([
    ["the committed placeholders", {}, both],
    ["an operator's URL and key", { SONVEX_BACKEND_URL: "https://abc.backend.example", SONVEX_BACKEND_ANON_KEY: "a.b.c" }, []],
    ["the local backend's", { SONVEX_BACKEND_URL: "http://127.0.0.1:54321", SONVEX_BACKEND_ANON_KEY: "a.b.c" }, []],
    ["a key only", { SONVEX_BACKEND_ANON_KEY: "a.b.c" }, ["SONVEX_BACKEND_URL"]],
    ["a URL only", { SONVEX_BACKEND_URL: "https://abc.backend.example" }, ["SONVEX_BACKEND_ANON_KEY"]],
    ["another host on .invalid", { SONVEX_BACKEND_URL: "https://api.other.invalid", SONVEX_BACKEND_ANON_KEY: "k" }, ["SONVEX_BACKEND_URL"]],
    ["invalid as an inner label", { SONVEX_BACKEND_URL: "https://invalid.example.com", SONVEX_BACKEND_ANON_KEY: "k" }, []],
    ["invalid in the path", { SONVEX_BACKEND_URL: "https://abc.example/x.invalid", SONVEX_BACKEND_ANON_KEY: "k" }, []],
  ])("%s", (_what, env, want) => {
    const s = committed(env);
    expect(missingBackendSettings(s)).toEqual(want);
    // The page decides alike from the two values compiled into it.
    expect(missingOnThePage(s.SONVEX_BACKEND_URL, s.SONVEX_BACKEND_ANON_KEY)).toEqual(want);
  });

  it("a file's values count as given, and an empty variable takes one away", () => {
    const text = base.replace("https://abc.backend.example", "https://backend.sonvex.invalid");
    expect(missingBackendSettings(resolve({}, text))).toEqual(["SONVEX_BACKEND_URL"]);
    expect(missingBackendSettings(resolve({ SONVEX_BACKEND_ANON_KEY: "" }))).toEqual(["SONVEX_BACKEND_ANON_KEY"]);
  });

  it("the page treats an empty or unreadable URL as missing", () => {
    expect(missingOnThePage("", "")).toEqual(both);
    expect(missingOnThePage("not a url", "k")).toEqual(["SONVEX_BACKEND_URL"]);
  });

  // What scripts/run reads to choose between the local backend and the
  // release program.
  it("prints the missing names from the command line, one a line", () => {
    const script = join(__dirname, "..", "..", "native", "config", "build-settings.mjs");
    const run = (env: Record<string, string>) => {
      const clean = Object.fromEntries(Object.entries(process.env).filter(([k]) => !k.startsWith("SONVEX_")));
      return execFileSync(process.execPath, [script, "--missing-backend"], { env: { ...clean, ...env } as NodeJS.ProcessEnv, encoding: "utf8" });
    };
    expect(run({})).toBe("SONVEX_BACKEND_URL\nSONVEX_BACKEND_ANON_KEY\n");
    expect(run({ SONVEX_BACKEND_URL: "https://abc.backend.example", SONVEX_BACKEND_ANON_KEY: "a.b.c" })).toBe("");
    // Two starts of node, slow on a loaded machine.
  }, 60_000);
});
