// What the rest of the backend (the web site's routes, the test-only
// control routes) may do with accounts directly, without a user's request.
import type { Services } from "../services.js";
import { issueMagicLink } from "./codes.js";
import { AuthFail, unprocessable } from "./errors.js";
import { checkPasswordStrength, hashPassword } from "./passwords.js";
import { createSession, type AuthMethod, type SessionAnswer } from "./sessions.js";
import { findUserByEmail, findUserById, insertUser, isUuid } from "./users.js";
import { validEmail } from "./caller.js";

export interface NewUser {
  email: string;
  password: string;
  // Confirmed unless false: an unconfirmed account cannot sign in with its
  // password until it types the code of its sign-up mail.
  confirmed?: boolean;
  userMetadata?: Record<string, unknown>;
}

export async function createUser(services: Services, u: NewUser): Promise<{ id: string; email: string }> {
  const email = validEmail(u.email);
  checkPasswordStrength(u.password);
  const hash = await hashPassword(u.password);
  return services.db.asOwner(async (tx) => {
    if (await findUserByEmail(tx, email)) throw unprocessable("email_exists", "A user with this email address has already been registered");
    const user = await insertUser(tx, new Date(services.clock.now()), {
      email,
      passwordHash: hash,
      confirmed: u.confirmed ?? true,
      provider: "email",
      userMetadata: u.userMetadata,
    });
    return { id: user.id, email };
  });
}

// A one-time magic-link token hash for the user, as an admin "generate
// link" makes one: verifyOtp({token_hash, type: "magiclink"}) signs in with
// it, once, within the hour.
export async function issueMagicLinkTokenHash(services: Services, userId: string): Promise<string> {
  return services.db.asOwner(async (tx) => {
    const user = await findUserById(tx, userId);
    if (!user || !user.email) throw new AuthFail(404, "user_not_found", "User not found");
    return issueMagicLink(tx, services, user.id, user.email);
  });
}

// A signed-in session of the user as a password sign-in gives it; with
// aal2, as if a second factor had been verified too.
export async function signInTokens(services: Services, userId: string, opts: { aal?: "aal1" | "aal2" } = {}): Promise<SessionAnswer> {
  return services.db.asOwner(async (tx) => {
    if (!isUuid(userId) || !(await findUserById(tx, userId))) throw new AuthFail(404, "user_not_found", "User not found");
    const extra: AuthMethod[] = opts.aal === "aal2" ? ["totp"] : [];
    return createSession(tx, services, userId, "password", extra);
  });
}

// Removes the account with its sessions, factors and identities; rows of
// the project's tables go as their foreign keys say.
export async function deleteUser(services: Services, id: string): Promise<boolean> {
  if (!isUuid(id)) return false;
  return services.db.asOwner(async (tx) => (await tx.query(`delete from auth.users where id = $1`, [id])).affectedRows === 1);
}
