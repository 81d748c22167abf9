// Password hashes: scrypt (RFC 7914) with a random salt per hash, kept as
// "$scrypt$N=<cost>,r=<block size>,p=<parallelism>$<salt>$<key>" (base64),
// so that the parameters of an old hash stay readable if they change.
import { randomBytes, scrypt, timingSafeEqual, type ScryptOptions } from "node:crypto";
import { weakPassword } from "./errors.js";

const COST = 1 << 14;
const BLOCK_SIZE = 8;
const PARALLELISM = 1;
const KEY_LENGTH = 32;

export const MIN_PASSWORD_LENGTH = 6;

export function checkPasswordStrength(password: string): void {
  if ([...password].length < MIN_PASSWORD_LENGTH) {
    throw weakPassword(`Password should be at least ${MIN_PASSWORD_LENGTH} characters.`, ["length"]);
  }
}

function derive(password: string, salt: Buffer, options: ScryptOptions): Promise<Buffer> {
  return new Promise((resolve, reject) =>
    scrypt(password.normalize("NFC"), salt, KEY_LENGTH, options, (err, key) => (err ? reject(err) : resolve(key))),
  );
}

export async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16);
  const key = await derive(password, salt, { N: COST, r: BLOCK_SIZE, p: PARALLELISM });
  return `$scrypt$N=${COST},r=${BLOCK_SIZE},p=${PARALLELISM}$${salt.toString("base64")}$${key.toString("base64")}`;
}

// False for a wrong password, and for anything that is not a hash of ours
// (no password at all, a foreign format).
export async function checkPassword(password: string, stored: string | null | undefined): Promise<boolean> {
  const m = stored ? /^\$scrypt\$N=(\d+),r=(\d+),p=(\d+)\$([A-Za-z0-9+/=]+)\$([A-Za-z0-9+/=]+)$/.exec(stored) : null;
  if (!m) return false;
  const [N, r, p] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const want = Buffer.from(m[5], "base64");
  if (want.length !== KEY_LENGTH || N > 1 << 20 || r > 32 || p > 16) return false;
  const got = await derive(password, Buffer.from(m[4], "base64"), { N, r, p, maxmem: 256 * N * r + (1 << 20) });
  return timingSafeEqual(got, want);
}
