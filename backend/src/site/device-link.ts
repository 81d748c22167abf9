// Device links: a device shows a code (its request id and public key); a
// signed-in device of the account (the phone) scans it and approves the
// request, handing over the account key wrapped for that public key and,
// when the asking device is signed out, a one-time sign-in; the asking
// device polls with its token until the answer is there.
//
// A request asked for while signed in is a key hand-over to that account
// only. Requests live five minutes; after that they are gone (404).
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import { issueMagicLinkTokenHash } from "../auth/admin.js";
import { fail, isBase64Of, optionalUser, readObject, requireUser, UUID } from "./http.js";

export const DEVICE_LINK_SECONDS = 300;
const PUBLIC_KEY_BYTES = 32;
// The account key sealed for the asking device's public key.
const WRAPPED_ACCOUNT_KEY_BYTES = 92;
const DEVICE_NAME_MAX = 100;

interface RequestRow {
  id: string;
  poll_token_hash: string;
  requested_by: string | null;
  status: "pending" | "approved";
  expires_at: Date;
  approved_by: string | null;
  key_id: string | null;
  wrapped_account_key: string | null;
  sign_in_token_hash: string | null;
}

const gone = () => fail(404, "This code expired.", "expired");
const hashToken = (token: string) => createHash("sha256").update(token).digest("hex");

export function registerDeviceLinkRoutes(router: Router, services: Services): void {
  const now = () => new Date(services.clock.now());

  // The request row while it lives; 404 once it expired or never was.
  const live = async (id: string): Promise<RequestRow> => {
    if (!UUID.test(id)) throw gone();
    const rows = await services.db.asOwner(
      async (tx) =>
        (
          await tx.query<RequestRow>(
            `select id, poll_token_hash, requested_by, status, expires_at, approved_by, key_id, wrapped_account_key,
                    sign_in_token_hash
             from public.device_link_requests where id = $1`,
            [id],
          )
        ).rows,
    );
    if (rows.length === 0 || new Date(rows[0].expires_at).getTime() <= services.clock.now()) throw gone();
    return rows[0];
  };

  // {id, public_key, device_name} -> {expires_at, poll_token}.
  router.add("POST", "/api/device-link", async (req, res) => {
    const user = await optionalUser(services, req);
    const body = await readObject(req);
    if (typeof body.id !== "string" || !UUID.test(body.id)) throw fail(400, "The request id must be a UUID.", "invalid_request");
    if (!isBase64Of(body.public_key, PUBLIC_KEY_BYTES)) {
      throw fail(400, "The public key must be the base64 of 32 bytes.", "invalid_request");
    }
    const deviceName = typeof body.device_name === "string" ? body.device_name.trim() : "";
    if (deviceName === "" || [...deviceName].length > DEVICE_NAME_MAX) {
      throw fail(400, "The device name must be 1 to 100 characters.", "invalid_request");
    }
    const pollToken = randomBytes(32).toString("base64url");
    const created = now();
    const expiresAt = new Date(created.getTime() + DEVICE_LINK_SECONDS * 1000);
    await services.db
      .asOwner(async (tx) => {
        // Expired requests are of no use to anyone.
        await tx.query(`delete from public.device_link_requests where expires_at <= $1`, [created]);
        await tx.query(
          `insert into public.device_link_requests (id, public_key, device_name, poll_token_hash, requested_by, created_at, expires_at)
           values ($1, $2, $3, $4, $5, $6, $7)`,
          [body.id, body.public_key, deviceName, hashToken(pollToken), user?.id ?? null, created, expiresAt],
        );
      })
      .catch((e) => {
        if ((e as { code?: string }).code === "23505") throw fail(409, "This code is already in use. Show a new code.", "request_exists");
        throw e;
      });
    sendJson(res, 200, { expires_at: expiresAt.toISOString(), poll_token: pollToken });
  });

  // ?token=<poll token> -> {status, expires_at} and, once approved,
  // user_id and what was handed over: key_id with wrapped_account_key,
  // token_hash for a sign-in.
  router.add("GET", "/api/device-link/:id", async (req, res) => {
    const row = await live(req.params.id);
    const token = req.url.searchParams.get("token") ?? "";
    const want = Buffer.from(row.poll_token_hash, "hex");
    const got = createHash("sha256").update(token).digest();
    if (token === "" || !timingSafeEqual(got, want)) throw gone();
    const answer: Record<string, unknown> = { status: row.status, expires_at: new Date(row.expires_at).toISOString() };
    if (row.status === "approved") {
      answer.user_id = row.approved_by;
      if (row.key_id && row.wrapped_account_key) {
        answer.key_id = row.key_id;
        answer.wrapped_account_key = row.wrapped_account_key;
      }
      if (row.sign_in_token_hash) answer.token_hash = row.sign_in_token_hash;
    }
    sendJson(res, 200, answer);
  });

  // The approving device, signed in: {key_id, wrapped_account_key,
  // sign_in} -> {status: "approved"}.
  router.add("POST", "/api/device-link/:id/approve", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const row = await live(req.params.id);
    if (row.status !== "pending") throw fail(409, "This code was already used.", "already_approved");
    if (body.sign_in !== undefined && typeof body.sign_in !== "boolean") {
      throw fail(400, "sign_in must be true or false.", "invalid_request");
    }
    const signIn = body.sign_in === true;
    const hasKey = body.key_id !== undefined && body.key_id !== null;
    const hasWrapped = body.wrapped_account_key !== undefined && body.wrapped_account_key !== null;
    if (hasKey !== hasWrapped) throw fail(400, "Send the key id together with the wrapped key.", "invalid_request");
    if (hasKey) {
      if (typeof body.key_id !== "string" || !UUID.test(body.key_id)) throw fail(400, "The key id must be a UUID.", "invalid_request");
      if (!isBase64Of(body.wrapped_account_key, WRAPPED_ACCOUNT_KEY_BYTES)) {
        throw fail(400, "The wrapped key must be the base64 of 92 bytes.", "invalid_request");
      }
    }
    if (row.requested_by !== null) {
      if (row.requested_by !== user.id) throw fail(403, "This code is for a different account.", "different_account");
      if (signIn) throw fail(400, "That device is already signed in.", "already_signed_in");
      if (!hasKey) throw fail(400, "Send the key to hand over.", "invalid_request");
    } else if (!signIn) {
      throw fail(400, "That device is signed out: approve it with a sign-in.", "sign_in_needed");
    }
    if (hasKey) {
      const current = await services.db.asOwner(
        async (tx) => (await tx.query<{ key_id: string }>(`select key_id from public.user_keys where user_id = $1`, [user.id])).rows[0],
      );
      if (!current || current.key_id.toLowerCase() !== (body.key_id as string).toLowerCase()) {
        throw fail(409, "This is not your account's current key.", "stale_key");
      }
    }
    const tokenHash = signIn ? await issueMagicLinkTokenHash(services, user.id) : null;
    const approved = await services.db.asOwner(
      async (tx) =>
        (
          await tx.query(
            `update public.device_link_requests
             set status = 'approved', approved_by = $2, approved_at = $3, key_id = $4, wrapped_account_key = $5,
                 sign_in_token_hash = $6
             where id = $1 and status = 'pending' and expires_at > $3`,
            [row.id, user.id, now(), hasKey ? body.key_id : null, hasKey ? body.wrapped_account_key : null, tokenHash],
          )
        ).affectedRows ?? 0,
    );
    if (approved !== 1) throw fail(409, "This code was already used.", "already_approved");
    sendJson(res, 200, { status: "approved" });
  });
}
