// One-time codes sent by e-mail: the sign-up confirmation (6 digits), the
// password recovery (8 digits), the confirmation of a new address, and
// magic links (a token hash handed out without a code, for the web site's
// device link). Each is good for an hour and once; a new code of a kind
// replaces the user's previous one.
import { createHash, randomBytes, randomInt } from "node:crypto";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";

export const CODE_LIFETIME_SECONDS = 3600;
export const SIGNUP_CODE_DIGITS = 6;
export const RECOVERY_CODE_DIGITS = 8;

export type TokenType = "confirmation_token" | "recovery_token" | "email_change_token_new";

export interface OneTimeToken {
  id: string;
  user_id: string;
  token_type: TokenType;
  token_hash: string;
  relates_to: string;
  created_at: Date;
}

export function tokenHash(address: string, code: string): string {
  return createHash("sha224").update(address.toLowerCase() + code).digest("hex");
}

function digits(n: number): string {
  return randomInt(0, 10 ** n).toString().padStart(n, "0");
}

// Stores a new code of `type` for the user, for `address`; answers the code
// and its hash.
export async function issueCode(
  tx: Tx,
  services: Services,
  userId: string,
  type: TokenType,
  address: string,
  length: number,
): Promise<{ code: string; hash: string }> {
  const code = digits(length);
  const hash = await storeHash(tx, services, userId, type, address, tokenHash(address, code));
  return { code, hash };
}

// A magic link: a hash that no code produces, good on its own.
export async function issueMagicLink(tx: Tx, services: Services, userId: string, address: string): Promise<string> {
  return storeHash(tx, services, userId, "recovery_token", address, tokenHash(address, randomBytes(16).toString("hex")));
}

async function storeHash(tx: Tx, services: Services, userId: string, type: TokenType, address: string, hash: string): Promise<string> {
  const at = new Date(services.clock.now());
  await tx.query(
    `insert into auth.one_time_tokens (user_id, token_type, token_hash, relates_to, created_at, updated_at)
     values ($1, $2, $3, $4, $5, $5)
     on conflict (user_id, token_type) do update
       set token_hash = excluded.token_hash, relates_to = excluded.relates_to,
           created_at = excluded.created_at, updated_at = excluded.updated_at`,
    [userId, type, hash, address.toLowerCase(), at],
  );
  return hash;
}

// The live token of one of `types` with this hash, taken out (single use);
// undefined when there is none or it expired.
export async function takeToken(tx: Tx, services: Services, types: TokenType[], hash: string): Promise<OneTimeToken | undefined> {
  const found = (
    await tx.query<OneTimeToken>(
      `select id, user_id, token_type, token_hash, relates_to, created_at from auth.one_time_tokens
        where token_hash = $1 and token_type = any($2::text[])
        order by array_position($2::text[], token_type) limit 1`,
      [hash, types],
    )
  ).rows[0];
  if (!found) return undefined;
  const age = services.clock.now() - new Date(found.created_at).getTime();
  if (age > CODE_LIFETIME_SECONDS * 1000) return undefined;
  await tx.query(`delete from auth.one_time_tokens where id = $1`, [found.id]);
  return found;
}

export function mailCode(
  services: Services,
  to: string,
  kind: "signup" | "recovery" | "email_change",
  code: string,
  hash: string,
  link?: string,
): void {
  const what = {
    signup: ["Confirm your sign-up", "Your sign-up code"],
    recovery: ["Reset your password", "Your password reset code"],
    email_change: ["Confirm your new e-mail address", "Your code for the new address"],
  }[kind];
  services.outbox.send(
    {
      to,
      subject: what[0],
      text: `${what[1]} is ${code}. It is good for one hour.${link ? ` Or open ${link}` : ""}`,
      data: link ? { type: kind, code, token_hash: hash, link } : { type: kind, code, token_hash: hash },
    },
    new Date(services.clock.now()),
  );
}
