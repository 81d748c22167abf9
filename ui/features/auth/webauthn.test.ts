import { describe, expect, it } from "vitest";
import { base64urlToBytes, bytesToBase64url, credentialToJSON, toRequestOptions, webauthnFailureText } from "./webauthn";

const bytes = (s: string) => new TextEncoder().encode(s);

describe("base64url", () => {
  // RFC 4648 section 10, without padding, and the two URL-safe characters.
  it.each([
    ["", ""],
    ["f", "Zg"],
    ["fo", "Zm8"],
    ["foo", "Zm9v"],
    ["foob", "Zm9vYg"],
    ["fooba", "Zm9vYmE"],
    ["foobar", "Zm9vYmFy"],
  ])("%j is %s", (plain, text) => {
    expect(bytesToBase64url(bytes(plain))).toBe(text);
    expect(Array.from(base64urlToBytes(text))).toEqual(Array.from(bytes(plain)));
  });

  it("uses - and _ where base64 has + and /", () => {
    const raw = new Uint8Array([0xfb, 0xff, 0xbf]);
    expect(bytesToBase64url(raw)).toBe(Buffer.from(raw).toString("base64url"));
    expect(Array.from(base64urlToBytes("-_-_"))).toEqual(Array.from(Buffer.from("-_-_", "base64url")));
  });
});

describe("the security-key request", () => {
  it("turns the challenge and the allowed ids into bytes and passes everything else", () => {
    const o = toRequestOptions({
      challenge: "Zm9vYmFy",
      rpId: "sonvex.test",
      timeout: 60000,
      allowCredentials: [{ id: "-_8", type: "public-key", transports: ["usb"] }],
    });
    expect(Array.from(o.challenge as Uint8Array)).toEqual(Array.from(bytes("foobar")));
    expect(o.rpId).toBe("sonvex.test");
    expect(o.timeout).toBe(60000);
    expect(o.allowCredentials).toHaveLength(1);
    expect(Array.from(o.allowCredentials![0].id as Uint8Array)).toEqual([0xfb, 0xff]);
    expect(o.allowCredentials![0].transports).toEqual(["usb"]);
    expect(toRequestOptions({ challenge: "Zg" }).allowCredentials).toEqual([]);
  });

  it("the assertion as JSON, with a null user handle when there is none", () => {
    const buf = (s: string) => bytes(s).buffer as ArrayBuffer;
    const json = credentialToJSON({
      id: "Zm9v",
      rawId: buf("foo"),
      type: "public-key",
      response: { clientDataJSON: buf("{}"), authenticatorData: buf("ad"), signature: buf("sig"), userHandle: null },
    });
    expect(json).toEqual({
      id: "Zm9v",
      rawId: "Zm9v",
      type: "public-key",
      clientExtensionResults: {},
      response: { clientDataJSON: "e30", authenticatorData: "YWQ", signature: "c2ln", userHandle: null },
    });
    const own = { id: "x", rawId: buf("x"), type: "public-key", response: { clientDataJSON: buf("") }, toJSON: () => ({ mine: true }) };
    expect(credentialToJSON(own)).toEqual({ mine: true });
  });

  it.each([
    [Object.assign(new Error("The operation either timed out or was not allowed."), { name: "NotAllowedError" }), "Authentication cancelled."],
    [new Error("MFA verification is disabled for WebAuthn"), "MFA verification is disabled for WebAuthn"],
    [new Error(""), "Authentication failed."],
    [null, "Authentication failed."],
  ])("failure %#", (failure, text) => expect(webauthnFailureText(failure)).toBe(text));
});
