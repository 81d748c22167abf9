// Second factors, /auth/v1/factors: enrolling a TOTP authenticator,
// challenging and verifying it (which lifts the session to aal2), and
// removing it. WebAuthn factors (created elsewhere) are listed with the
// user but cannot be challenged here.
import qrcode from "qrcode-generator";
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import type { Tx } from "../db/database.js";
import { bearerClaims, loadSignedIn, readParams, requireSession, str, type SignedIn } from "./caller.js";
import { authHandler, AuthFail, badRequest, forbidden, notFound, unprocessable } from "./errors.js";
import { addAuthMethod, reissueSession } from "./sessions.js";
import { newTotpSecret, otpauthUri, totpStep } from "./totp.js";
import { accountTry } from "./limits.js";
import { isUuid, listFactors, type FactorRow } from "./users.js";

export const CHALLENGE_LIFETIME_SECONDS = 300;
// Unverified factors older than this are cleared when another is enrolled.
const UNVERIFIED_FACTOR_LIFETIME_SECONDS = 300;
const MAX_FACTORS = 10;

const webauthnUnavailable = () => unprocessable("mfa_webauthn_verify_not_enabled", "MFA verification is disabled for WebAuthn");

// The QR code of a text as an SVG drawing.
function qrSvg(text: string): string {
  const qr = qrcode(0, "M");
  qr.addData(text, "Byte");
  qr.make();
  return qr.createSvgTag({ cellSize: 3, margin: 4, scalable: true });
}

async function ownFactor(tx: Tx, who: SignedIn, id: string): Promise<FactorRow> {
  const f = isUuid(id) ? (await listFactors(tx, who.user.id)).find((x) => x.id === id.toLowerCase()) : undefined;
  if (!f) throw notFound("mfa_factor_not_found", "Factor not found");
  return f;
}

export function registerMfa(router: Router, services: Services): void {
  const now = () => new Date(services.clock.now());
  const ipOf = (raw: { socket: { remoteAddress?: string } }) => raw.socket.remoteAddress ?? "";

  router.add("POST", "/auth/v1/factors", authHandler(async (req, res) => {
    const claims = bearerClaims(services, req);
    const p = await readParams(req);
    const type = str(p.factor_type);
    if (type === "phone") throw unprocessable("mfa_phone_enroll_not_enabled", "MFA enroll is disabled for Phone");
    if (type === "webauthn") throw unprocessable("mfa_webauthn_enroll_not_enabled", "MFA enroll is disabled for WebAuthn");
    if (type !== "totp") throw badRequest("validation_failed", "factor_type needs to be totp, phone, or webauthn");
    const friendlyName = str(p.friendly_name);
    const issuer = str(p.issuer) || new URL(services.config.url).host;
    const out = await services.db.asOwner(async (tx) => {
      const who = await loadSignedIn(tx, services, claims);
      const session = requireSession(who);
      const cutoff = new Date(services.clock.now() - UNVERIFIED_FACTOR_LIFETIME_SECONDS * 1000);
      await tx.query(`delete from auth.mfa_factors where user_id = $1 and status = 'unverified' and created_at < $2`, [who.user.id, cutoff]);
      const factors = await listFactors(tx, who.user.id);
      if (friendlyName !== "" && factors.some((f) => f.friendly_name === friendlyName)) {
        throw unprocessable("mfa_factor_name_conflict", `A factor with the friendly name "${friendlyName}" for this user already exists`);
      }
      if (factors.length >= MAX_FACTORS) {
        throw unprocessable("too_many_enrolled_mfa_factors", "Maximum number of verified factors reached, unenroll to continue");
      }
      if (factors.some((f) => f.status === "verified") && session.aal !== "aal2") {
        throw forbidden("insufficient_aal", "AAL2 required to enroll a new factor");
      }
      const secret = newTotpSecret();
      const r = await tx.query<{ id: string }>(
        `insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret, created_at, updated_at)
         values ($1, $2, 'totp', 'unverified', $3, $4, $4) returning id`,
        [who.user.id, friendlyName, secret, now()],
      );
      return { id: r.rows[0].id, secret, email: who.user.email ?? "" };
    });
    const uri = otpauthUri(issuer, out.email, out.secret);
    // The QR code goes out as the SVG text itself; supabase-js makes it a
    // data URL.
    sendJson(res, 200, { id: out.id, type: "totp", friendly_name: friendlyName, totp: { qr_code: qrSvg(uri), secret: out.secret, uri } });
  }));

  router.add("POST", "/auth/v1/factors/:id/challenge", authHandler(async (req, res) => {
    const claims = bearerClaims(services, req);
    await readParams(req);
    const out = await services.db.asOwner(async (tx) => {
      const who = await loadSignedIn(tx, services, claims);
      requireSession(who);
      const factor = await ownFactor(tx, who, req.params.id);
      if (factor.factor_type === "webauthn") throw webauthnUnavailable();
      if (factor.factor_type !== "totp") throw unprocessable("mfa_phone_verify_not_enabled", "MFA verification is disabled for Phone");
      const at = now();
      const r = await tx.query<{ id: string }>(
        `insert into auth.mfa_challenges (factor_id, ip_address, created_at) values ($1, $2, $3) returning id`,
        [factor.id, ipOf(req.raw), at],
      );
      await tx.query(`update auth.mfa_factors set last_challenged_at = $2 where id = $1`, [factor.id, at]);
      return { id: r.rows[0].id, type: factor.factor_type, expires_at: Math.floor(at.getTime() / 1000) + CHALLENGE_LIFETIME_SECONDS };
    });
    sendJson(res, 200, out);
  }));

  router.add("POST", "/auth/v1/factors/:id/verify", authHandler(async (req, res) => {
    const claims = bearerClaims(services, req);
    const p = await readParams(req);
    services.limits.takeRequest("verify", ipOf(req.raw));
    const wrongCode = (e: unknown) => e instanceof AuthFail && e.code === "mfa_verification_failed";
    const outcome = await accountTry(services.limits, `totp:${req.params.id.toLowerCase()}`, wrongCode, () => services.db.asOwner(async (tx) => {
      const who = await loadSignedIn(tx, services, claims);
      const session = requireSession(who);
      const factor = await ownFactor(tx, who, req.params.id);
      if (factor.factor_type === "webauthn") throw webauthnUnavailable();
      const code = str(p.code);
      if (code === "") throw badRequest("validation_failed", "Code needs to be non-empty");
      const challengeId = str(p.challenge_id);
      const challenge = isUuid(challengeId)
        ? (
            await tx.query<{ id: string; ip_address: string; verified_at: Date | null; created_at: Date }>(
              `select id, ip_address, verified_at, created_at from auth.mfa_challenges where id = $1 and factor_id = $2`,
              [challengeId, factor.id],
            )
          ).rows[0]
        : undefined;
      if (!challenge) throw unprocessable("mfa_factor_not_found", "MFA factor with the provided challenge ID not found");
      if (challenge.verified_at || challenge.ip_address !== ipOf(req.raw)) {
        throw unprocessable("mfa_ip_address_mismatch", "Challenge and verify IP addresses mismatch.");
      }
      if (services.clock.now() > new Date(challenge.created_at).getTime() + CHALLENGE_LIFETIME_SECONDS * 1000) {
        await tx.query(`delete from auth.mfa_challenges where id = $1`, [challenge.id]);
        return {
          fail: unprocessable(
            "mfa_challenge_expired",
            `MFA challenge ${challenge.id} has expired, verify against another challenge or create a new challenge.`,
          ),
        };
      }
      // A code counts once: the same code (or an older step's) again is wrong.
      const step = totpStep(factor.secret ?? "", code, services.clock.nowSeconds());
      if (step === undefined || !services.limits.totpStepFree(factor.id, step)) {
        throw unprocessable("mfa_verification_failed", "Invalid TOTP code entered");
      }
      services.limits.totpStepTaken(factor.id, step);
      const at = now();
      await tx.query(`update auth.mfa_challenges set verified_at = $2 where id = $1`, [challenge.id, at]);
      await tx.query(`update auth.mfa_factors set status = 'verified', updated_at = $2 where id = $1`, [factor.id, at]);
      await addAuthMethod(tx, at, session.id, "totp");
      await tx.query(`update auth.sessions set aal = 'aal2', factor_id = $2, updated_at = $3 where id = $1`, [session.id, factor.id, at]);
      // The user's other sessions that never passed a second factor end.
      await tx.query(`delete from auth.sessions where user_id = $1 and id <> $2 and aal <> 'aal2'`, [who.user.id, session.id]);
      await tx.query(
        `delete from auth.mfa_factors where user_id = $1 and factor_type = $2 and status = 'unverified' and id <> $3`,
        [who.user.id, factor.factor_type, factor.id],
      );
      return { session: await reissueSession(tx, services, { ...session, aal: "aal2", factor_id: factor.id }) };
    }));
    if ("fail" in outcome) throw outcome.fail as AuthFail;
    sendJson(res, 200, outcome.session);
  }));

  router.add("DELETE", "/auth/v1/factors/:id", authHandler(async (req, res) => {
    const claims = bearerClaims(services, req);
    const id = await services.db.asOwner(async (tx) => {
      const who = await loadSignedIn(tx, services, claims);
      const session = requireSession(who);
      const factor = await ownFactor(tx, who, req.params.id);
      if (factor.status === "verified" && session.aal !== "aal2") {
        throw unprocessable("insufficient_aal", "AAL2 required to unenroll verified factor");
      }
      await tx.query(`delete from auth.mfa_factors where id = $1`, [factor.id]);
      // Sessions that this factor lifted are back at aal1 once they refresh.
      const lifted = (await tx.query<{ id: string }>(`select id from auth.sessions where factor_id = $1`, [factor.id])).rows;
      for (const s of lifted) {
        await tx.query(`update auth.sessions set aal = 'aal1', factor_id = null, updated_at = $2 where id = $1`, [s.id, now()]);
        await tx.query(`delete from auth.mfa_amr_claims where session_id = $1 and authentication_method = 'totp'`, [s.id]);
      }
      return factor.id;
    });
    sendJson(res, 200, { id });
  }));
}
