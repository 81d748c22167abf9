// Security keys and passkeys for the second factor: the conversions between
// the backend's base64url text and the bytes of the browser's WebAuthn
// interface, and whether this web view has that interface at all.

export const SECURITY_KEYS_UNAVAILABLE = "Security keys can\u2019t be used in this app on this computer.";

export function base64urlToBytes(text: string): Uint8Array<ArrayBuffer> {
  const b64 = text.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(text.length / 4) * 4, "=");
  const raw = atob(b64);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

export function bytesToBase64url(bytes: ArrayBuffer | ArrayBufferView): string {
  const view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let raw = "";
  for (const b of view) raw += String.fromCharCode(b);
  return btoa(raw).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// Binary values arrive as base64url text; the backend client may already
// have turned them into bytes.
const toBytes = (v: unknown): BufferSource => (typeof v === "string" ? base64urlToBytes(v) : (v as BufferSource));

type Options = Record<string, unknown> & { challenge: unknown; allowCredentials?: (Record<string, unknown> & { id: unknown })[] };

export function toRequestOptions(options: Options): PublicKeyCredentialRequestOptions {
  return {
    ...options,
    challenge: toBytes(options.challenge),
    allowCredentials: (options.allowCredentials ?? []).map((c) => ({ ...c, id: toBytes(c.id) })),
  } as PublicKeyCredentialRequestOptions;
}

type AssertionLike = {
  id: string;
  rawId: ArrayBuffer;
  type: string;
  toJSON?: () => unknown;
  response: { clientDataJSON: ArrayBuffer; authenticatorData?: ArrayBuffer; signature?: ArrayBuffer; userHandle?: ArrayBuffer | null; attestationObject?: ArrayBuffer };
};

export function credentialToJSON(credential: AssertionLike): Record<string, unknown> {
  if (typeof credential.toJSON === "function") return credential.toJSON() as Record<string, unknown>;
  const r = credential.response;
  const response: Record<string, unknown> =
    r.attestationObject !== undefined
      ? { clientDataJSON: bytesToBase64url(r.clientDataJSON), attestationObject: bytesToBase64url(r.attestationObject) }
      : {
          clientDataJSON: bytesToBase64url(r.clientDataJSON),
          authenticatorData: bytesToBase64url(r.authenticatorData!),
          signature: bytesToBase64url(r.signature!),
          userHandle: r.userHandle ? bytesToBase64url(r.userHandle) : null,
        };
  return { id: credential.id, rawId: bytesToBase64url(credential.rawId), type: credential.type, clientExtensionResults: {}, response };
}

// Whether this web view can ask for a security key at all (the desktop
// app's web view has no WebAuthn interface).
export function webauthnAvailable(): boolean {
  return (
    typeof window !== "undefined" &&
    typeof (window as { PublicKeyCredential?: unknown }).PublicKeyCredential !== "undefined" &&
    typeof navigator.credentials?.get === "function"
  );
}

// The text of a failed security-key sign-in.
export function webauthnFailureText(failure: unknown): string {
  const f = failure as { name?: unknown; message?: unknown } | null;
  if (f?.name === "NotAllowedError") return "Authentication cancelled.";
  return typeof f?.message === "string" && f.message !== "" ? f.message : "Authentication failed.";
}
