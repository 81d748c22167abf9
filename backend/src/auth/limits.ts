// How often a client may try: as the hosted service limits its
// authentication face, per client address, and besides per account, so
// that guessing an e-mailed code, an authenticator code or a password gets
// nowhere from one address or from many.
//
// - Per address, each family of requests draws from a bucket of 30 that
//   refills at 30 per 5 minutes: sign-ins and sign-ups; code
//   verifications (e-mailed codes and authenticator codes).
// - Per account (an address's e-mailed codes, a password, a second
//   factor), at most 10 wrong tries in any 15 minutes.
// Over either limit the request is answered 429 without being looked at,
// so that the right code or password does not get in then either. The
// counts live in memory, as the hosted service keeps them.
import type { Clock } from "../clock.js";
import { AuthFail } from "./errors.js";

export const ADDRESS_BUCKET = 30;
export const ADDRESS_REFILL_MS = 5 * 60 * 1000;
export const ACCOUNT_FAILURES = 10;
export const ACCOUNT_WINDOW_MS = 15 * 60 * 1000;

export type RequestFamily = "sign_in" | "verify";

export const overLimit = () => new AuthFail(429, "over_request_rate_limit", "Request rate limit reached");

export class AttemptLimits {
  private buckets = new Map<string, { tokens: number; at: number }>();
  private failures = new Map<string, number[]>();
  // The last time step whose code each authenticator factor took.
  private totpSteps = new Map<string, number>();

  constructor(private readonly clock: Clock) {}

  clear(): void {
    this.buckets.clear();
    this.failures.clear();
    this.totpSteps.clear();
  }

  // One request of `family` from `address`, or a 429.
  takeRequest(family: RequestFamily, address: string): void {
    const key = `${family}:${address}`;
    const now = this.clock.now();
    const b = this.buckets.get(key) ?? { tokens: ADDRESS_BUCKET, at: now };
    const tokens = Math.min(ADDRESS_BUCKET, b.tokens + ((now - b.at) * ADDRESS_BUCKET) / ADDRESS_REFILL_MS);
    if (tokens < 1) {
      this.buckets.set(key, { tokens, at: now });
      throw overLimit();
    }
    this.buckets.set(key, { tokens: tokens - 1, at: now });
  }

  private recent(account: string): number[] {
    const since = this.clock.now() - ACCOUNT_WINDOW_MS;
    const kept = (this.failures.get(account) ?? []).filter((t) => t > since);
    if (kept.length === 0) this.failures.delete(account);
    else this.failures.set(account, kept);
    return kept;
  }

  // A 429 while the account has had too many wrong tries lately.
  checkAccount(account: string): void {
    if (this.recent(account).length >= ACCOUNT_FAILURES) throw overLimit();
  }

  failed(account: string): void {
    this.failures.set(account, [...this.recent(account), this.clock.now()]);
  }

  succeeded(account: string): void {
    this.failures.delete(account);
  }

  // Whether a code of `step` may still be taken for the factor: each time
  // step's code signs in once, and never one older than the last taken.
  totpStepFree(factorId: string, step: number): boolean {
    const last = this.totpSteps.get(factorId);
    return last === undefined || step > last;
  }

  totpStepTaken(factorId: string, step: number): void {
    this.totpSteps.set(factorId, Math.max(step, this.totpSteps.get(factorId) ?? step));
  }
}

// Runs `fn` for an account's try: refused while the account is over its
// limit; a refusal that `wrong` recognises counts as a wrong try, success
// clears the count.
export async function accountTry<T>(limits: AttemptLimits, account: string, wrong: (e: unknown) => boolean, fn: () => Promise<T>): Promise<T> {
  limits.checkAccount(account);
  try {
    const out = await fn();
    limits.succeeded(account);
    return out;
  } catch (e) {
    if (wrong(e)) limits.failed(account);
    throw e;
  }
}

// The client's address as the service sees it (no proxy stands in front).
export function clientAddress(req: { raw: { socket: { remoteAddress?: string } } }): string {
  return req.raw.socket.remoteAddress ?? "";
}
