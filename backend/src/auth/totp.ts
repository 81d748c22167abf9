// Time-based one-time passwords (RFC 6238 over RFC 4226 HOTP) as
// authenticator apps compute them: HMAC-SHA-1, 30-second steps from the Unix
// epoch, 6 digits; secrets exchanged in base32 (RFC 4648, no padding).
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";

const BASE32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
export const TOTP_STEP_SECONDS = 30;
export const TOTP_DIGITS = 6;

export function base32Encode(data: Buffer): string {
  let out = "";
  let bits = 0;
  let value = 0;
  for (const byte of data) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += BASE32[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += BASE32[(value << (5 - bits)) & 31];
  return out;
}

export function base32Decode(text: string): Buffer {
  const clean = text.toUpperCase().replace(/=+$/, "");
  const out: number[] = [];
  let bits = 0;
  let value = 0;
  for (const ch of clean) {
    const i = BASE32.indexOf(ch);
    if (i < 0) throw new Error("not base32");
    value = ((value << 5) | i) & 0xffff;
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

// A new secret of 160 bits, as RFC 4226 recommends for HMAC-SHA-1.
export function newTotpSecret(): string {
  return base32Encode(randomBytes(20));
}

export function hotp(key: Buffer, counter: number, digits: number = TOTP_DIGITS): string {
  const msg = Buffer.alloc(8);
  msg.writeBigUInt64BE(BigInt(counter));
  const mac = createHmac("sha1", key).update(msg).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  const code = (mac.readUInt32BE(offset) & 0x7fffffff) % 10 ** digits;
  return code.toString().padStart(digits, "0");
}

export function totp(key: Buffer, unixSeconds: number, digits: number = TOTP_DIGITS): string {
  return hotp(key, Math.floor(unixSeconds / TOTP_STEP_SECONDS), digits);
}

// The time step whose code `code` is, among the step of `unixSeconds` and
// the steps before and after it (clocks drift, people type slowly), or
// undefined when it is none of theirs.
export function totpStep(secretBase32: string, typed: string, unixSeconds: number): number | undefined {
  const code = typed.trim();
  if (!/^[0-9]{6}$/.test(code)) return undefined;
  const key = base32Decode(secretBase32);
  const step = Math.floor(unixSeconds / TOTP_STEP_SECONDS);
  let found: number | undefined;
  for (const s of [step - 1, step, step + 1]) {
    if (s < 0) continue;
    if (timingSafeEqual(Buffer.from(hotp(key, s)), Buffer.from(code)) && found === undefined) found = s;
  }
  return found;
}

// The otpauth URI that authenticator apps read from the QR code.
export function otpauthUri(issuer: string, account: string, secret: string): string {
  const label = `${encodeURIComponent(issuer)}:${encodeURIComponent(account).replaceAll("%40", "@")}`;
  const query = `algorithm=SHA1&digits=${TOTP_DIGITS}&issuer=${encodeURIComponent(issuer)}&period=${TOTP_STEP_SECONDS}&secret=${secret}`;
  return `otpauth://totp/${label}?${query}`;
}
