// The authentication face, /auth/v1/: what supabase-js's auth client sends,
// answered as the hosted authentication service answers it. Accounts with
// e-mail and password, confirmed by an e-mailed code; password recovery by
// code; magic-link token hashes; sessions with rotating refresh tokens;
// TOTP second factors (mfa.ts); sign-in through a stand-in provider
// (oauth.ts). Mail goes to the outbox.
import type { Router } from "../http/router.js";
import { sendJson, sendEmpty } from "../http/router.js";
import type { Services } from "../services.js";
import { bearerClaims, loadSignedIn, pkceParams, readParams, str, validEmail } from "./caller.js";
import {
  issueCode,
  mailCode,
  RECOVERY_CODE_DIGITS,
  SIGNUP_CODE_DIGITS,
  takeToken,
  tokenHash,
  type TokenType,
} from "./codes.js";
import { authHandler, AuthFail, badRequest, forbidden, unprocessable } from "./errors.js";
import { accountTry, clientAddress } from "./limits.js";
import { registerMfa } from "./mfa.js";
import { exchangeCode, registerOAuth } from "./oauth.js";
import { registerEmailLinks, signUpLink } from "./email-links.js";
import { checkPassword, checkPasswordStrength, hashPassword } from "./passwords.js";
import { createSession, refreshSession, reuseRefused } from "./sessions.js";
import { registerAuthTestRoutes } from "./test-routes.js";
import { findUserByEmail, findUserById, insertUser, isBanned, userJson } from "./users.js";

function metadata(v: unknown): Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

// Which stored codes a verification type may use. An "email" code is a
// sign-up confirmation or a magic link, whichever matches.
const VERIFY_TYPES: Record<string, TokenType[]> = {
  signup: ["confirmation_token"],
  invite: ["confirmation_token"],
  email: ["confirmation_token", "recovery_token"],
  magiclink: ["recovery_token"],
  recovery: ["recovery_token"],
  email_change: ["email_change_token_new"],
};

export function registerAuth(router: Router, services: Services): void {
  const now = () => new Date(services.clock.now());

  router.add("POST", "/auth/v1/signup", authHandler(async (req, res) => {
    services.limits.takeRequest("sign_in", clientAddress(req));
    const p = await readParams(req);
    if (str(p.phone) !== "" && str(p.email) === "") throw badRequest("phone_provider_disabled", "Phone signups are disabled");
    const password = str(p.password);
    if (password === "") throw unprocessable("validation_failed", "Signup requires a valid password");
    checkPasswordStrength(password);
    const email = validEmail(p.email);
    const pkce = pkceParams(p.code_challenge, p.code_challenge_method);
    const hash = await hashPassword(password);
    const out = await services.db.asOwner(async (tx) => {
      const existing = await findUserByEmail(tx, email);
      if (existing?.email_confirmed_at) return undefined;
      // An address that never confirmed may sign up again. Nobody proved it
      // is theirs, so the earlier sign-up's password and details do not
      // survive: the account takes this sign-up's, and the new code (which
      // replaces the earlier one) confirms them.
      if (existing) {
        await tx.query(`update auth.users set encrypted_password = $2, raw_user_meta_data = $3, updated_at = $4 where id = $1`, [
          existing.id,
          hash,
          JSON.stringify(metadata(p.data)),
          now(),
        ]);
      }
      const user =
        existing ??
        (await insertUser(tx, now(), { email, passwordHash: hash, confirmed: false, provider: "email", userMetadata: metadata(p.data) }));
      const code = await issueCode(tx, services, user.id, "confirmation_token", email, SIGNUP_CODE_DIGITS);
      await tx.query(`update auth.users set confirmation_sent_at = $2 where id = $1`, [user.id, now()]);
      const link = await signUpLink(tx, services, code.hash, req.url.searchParams.get("redirect_to"), pkce);
      return { user: await userJson(tx, (await findUserById(tx, user.id))!), code, link };
    });
    if (!out) throw unprocessable("user_already_exists", "User already registered");
    mailCode(services, email, "signup", out.code.code, out.code.hash, out.link);
    sendJson(res, 200, out.user);
  }));

  router.add("POST", "/auth/v1/verify", authHandler(async (req, res) => {
    const p = await readParams(req);
    const type = str(p.type);
    const token = str(p.token).replaceAll("-", "");
    const hashParam = str(p.token_hash);
    if (token === "" && hashParam === "") throw badRequest("validation_failed", "Verify requires either a token or a token hash");
    if (type === "") throw badRequest("validation_failed", "Verify requires a verification type");
    const kinds = Object.hasOwn(VERIFY_TYPES, type) ? VERIFY_TYPES[type] : undefined;
    if (!kinds) {
      if (type === "sms" || type === "phone_change") throw badRequest("phone_provider_disabled", "Phone logins are disabled");
      throw badRequest("validation_failed", "Unsupported verification type");
    }
    services.limits.takeRequest("verify", clientAddress(req));
    const email = hashParam !== "" ? undefined : validEmail(p.email);
    const hash = email === undefined ? hashParam : tokenHash(email, token);
    // Wrong codes count against the address they were typed for.
    const wrongCode = (e: unknown) => e instanceof AuthFail && e.code === "otp_expired";
    const session = await accountTry(services.limits, `code:${email ?? hash}`, wrongCode, () => services.db.asOwner(async (tx) => {
      const found = await takeToken(tx, services, kinds, hash);
      const user = found && (await findUserById(tx, found.user_id, true));
      if (!found || !user) throw forbidden("otp_expired", "Token has expired or is invalid");
      if (isBanned(user, now())) throw forbidden("user_banned", "User is banned");
      if (found.token_type === "email_change_token_new") {
        await tx.query(
          `update auth.users set email = $2, email_change = null, email_change_sent_at = null, updated_at = $3 where id = $1`,
          [user.id, found.relates_to, now()],
        );
        await tx.query(
          `update auth.identities set identity_data = jsonb_set(identity_data, '{email}', to_jsonb($2::text)), updated_at = $3
            where user_id = $1 and provider = 'email'`,
          [user.id, found.relates_to, now()],
        );
      } else {
        // A confirmation, a recovery or a magic link all prove the address.
        await tx.query(
          `update auth.users set email_confirmed_at = coalesce(email_confirmed_at, $2), updated_at = $2 where id = $1`,
          [user.id, now()],
        );
      }
      return createSession(tx, services, user.id, "otp");
    }));
    sendJson(res, 200, session);
  }));

  router.add("POST", "/auth/v1/resend", authHandler(async (req, res) => {
    const p = await readParams(req);
    const type = str(p.type);
    if (type === "sms" || type === "phone_change") throw badRequest("phone_provider_disabled", "Phone logins are disabled");
    if (type !== "signup" && type !== "email_change") {
      throw badRequest("validation_failed", "Missing one of these types: signup, email_change, sms, phone_change");
    }
    const email = validEmail(p.email);
    const sent = await services.db.asOwner(async (tx) => {
      const user = await findUserByEmail(tx, email);
      if (!user) return undefined;
      if (type === "signup") {
        if (user.email_confirmed_at) return undefined;
        const code = await issueCode(tx, services, user.id, "confirmation_token", email, SIGNUP_CODE_DIGITS);
        await tx.query(`update auth.users set confirmation_sent_at = $2 where id = $1`, [user.id, now()]);
        return { to: email, kind: "signup" as const, code };
      }
      if (!user.email_change) return undefined;
      const code = await issueCode(tx, services, user.id, "email_change_token_new", user.email_change, SIGNUP_CODE_DIGITS);
      await tx.query(`update auth.users set email_change_sent_at = $2 where id = $1`, [user.id, now()]);
      return { to: user.email_change, kind: "email_change" as const, code };
    });
    if (sent) mailCode(services, sent.to, sent.kind, sent.code.code, sent.code.hash);
    sendJson(res, 200, {});
  }));

  // Answers alike whether or not the address has an account.
  router.add("POST", "/auth/v1/recover", authHandler(async (req, res) => {
    const p = await readParams(req);
    const email = validEmail(p.email);
    pkceParams(p.code_challenge, p.code_challenge_method);
    const code = await services.db.asOwner(async (tx) => {
      const user = await findUserByEmail(tx, email);
      if (!user) return undefined;
      const c = await issueCode(tx, services, user.id, "recovery_token", email, RECOVERY_CODE_DIGITS);
      await tx.query(`update auth.users set recovery_sent_at = $2 where id = $1`, [user.id, now()]);
      return c;
    });
    if (code) mailCode(services, email, "recovery", code.code, code.hash);
    sendJson(res, 200, {});
  }));

  router.add("POST", "/auth/v1/token", authHandler(async (req, res) => {
    const grant = req.url.searchParams.get("grant_type") ?? "";
    const p = await readParams(req);
    if (grant === "password") {
      services.limits.takeRequest("sign_in", clientAddress(req));
      const email = str(p.email).trim();
      if (email === "" && str(p.phone) !== "") throw unprocessable("phone_provider_disabled", "Phone logins are disabled");
      if (email === "") throw badRequest("validation_failed", "missing email or phone");
      const invalid = () => badRequest("invalid_credentials", "Invalid login credentials");
      const wrongPassword = (e: unknown) => e instanceof AuthFail && e.code === "invalid_credentials";
      const user = await accountTry(services.limits, `password:${email.toLowerCase()}`, wrongPassword, async () => {
        const user = await services.db.asOwner((tx) => findUserByEmail(tx, email));
        if (!user || !user.encrypted_password) throw invalid();
        if (isBanned(user, now())) throw badRequest("user_banned", "User is banned");
        if (!(await checkPassword(str(p.password), user.encrypted_password))) throw invalid();
        return user;
      });
      if (!user.email_confirmed_at) throw badRequest("email_not_confirmed", "Email not confirmed");
      sendJson(res, 200, await services.db.asOwner((tx) => createSession(tx, services, user.id, "password")));
      return;
    }
    if (grant === "refresh_token") {
      const out = await services.db.asOwner((tx) => refreshSession(tx, services, p.refresh_token));
      if (out === "reused") throw reuseRefused();
      sendJson(res, 200, out);
      return;
    }
    if (grant === "pkce") {
      sendJson(res, 200, await exchangeCode(services, p));
      return;
    }
    throw badRequest("invalid_credentials", "unsupported_grant_type");
  }));

  router.add("GET", "/auth/v1/user", authHandler(async (req, res) => {
    const claims = bearerClaims(services, req);
    const user = await services.db.asOwner(async (tx) => userJson(tx, (await loadSignedIn(tx, services, claims)).user));
    sendJson(res, 200, user);
  }));

  router.add("PUT", "/auth/v1/user", authHandler(async (req, res) => {
    const claims = bearerClaims(services, req);
    const p = await readParams(req);
    const password = typeof p.password === "string" ? p.password : undefined;
    if (password !== undefined) checkPasswordStrength(password);
    const newHash = password !== undefined ? await hashPassword(password) : undefined;
    const wantedEmail = str(p.email) !== "" ? validEmail(p.email) : undefined;
    const out = await services.db.asOwner(async (tx) => {
      const { user, session } = await loadSignedIn(tx, services, claims);
      const emailChange = wantedEmail !== undefined && wantedEmail !== user.email?.toLowerCase() ? wantedEmail : undefined;
      if (password !== undefined || emailChange !== undefined) {
        const verified = await tx.query(`select 1 from auth.mfa_factors where user_id = $1 and status = 'verified' limit 1`, [user.id]);
        if (verified.rows.length > 0 && session?.aal !== "aal2") {
          throw new AuthFail(401, "insufficient_aal", "AAL2 session is required to update email or password when MFA is enabled.");
        }
      }
      if (password !== undefined && newHash !== undefined) {
        if (await checkPassword(password, user.encrypted_password)) {
          throw unprocessable("same_password", "New password should be different from the old password.");
        }
        await tx.query(`update auth.users set encrypted_password = $2, updated_at = $3 where id = $1`, [user.id, newHash, now()]);
        // A new password signs every other device out.
        await tx.query(`delete from auth.sessions where user_id = $1 and id is distinct from $2`, [user.id, session?.id ?? null]);
      }
      if (p.data !== undefined) {
        const merged: Record<string, unknown> = { ...(user.raw_user_meta_data ?? {}) };
        for (const [k, v] of Object.entries(metadata(p.data))) {
          if (v === null) delete merged[k];
          else merged[k] = v;
        }
        await tx.query(`update auth.users set raw_user_meta_data = $2, updated_at = $3 where id = $1`, [user.id, JSON.stringify(merged), now()]);
      }
      let code: { code: string; hash: string } | undefined;
      if (emailChange !== undefined) {
        const taken = await findUserByEmail(tx, emailChange);
        if (taken && taken.id !== user.id) {
          throw unprocessable("email_exists", "A user with this email address has already been registered");
        }
        code = await issueCode(tx, services, user.id, "email_change_token_new", emailChange, SIGNUP_CODE_DIGITS);
        await tx.query(`update auth.users set email_change = $2, email_change_sent_at = $3 where id = $1`, [user.id, emailChange, now()]);
      }
      return { user: await userJson(tx, (await findUserById(tx, user.id))!), code };
    });
    if (out.code && wantedEmail) mailCode(services, wantedEmail, "email_change", out.code.code, out.code.hash);
    sendJson(res, 200, out.user);
  }));

  router.add("POST", "/auth/v1/logout", authHandler(async (req, res) => {
    const scope = req.url.searchParams.get("scope") ?? "global";
    if (scope !== "global" && scope !== "local" && scope !== "others") {
      throw badRequest("validation_failed", `Unsupported logout scope "${scope}"`);
    }
    const claims = bearerClaims(services, req);
    await services.db.asOwner(async (tx) => {
      const { user, session } = await loadSignedIn(tx, services, claims);
      if (scope === "global") await tx.query(`delete from auth.sessions where user_id = $1`, [user.id]);
      else if (!session) return;
      else if (scope === "local") await tx.query(`delete from auth.sessions where id = $1`, [session.id]);
      else await tx.query(`delete from auth.sessions where user_id = $1 and id <> $2`, [user.id, session.id]);
    });
    sendEmpty(res, 204);
  }));

  registerMfa(router, services);
  registerOAuth(router, services);
  registerEmailLinks(router, services);
  if (services.config.test) registerAuthTestRoutes(router, services);
}
