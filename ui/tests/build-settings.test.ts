import { describe, expect, it } from "vitest";
import { resolveBuildSettings } from "../../native/config/build-settings.mjs";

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
