// Test-only routes of the authentication face, present only when the
// backend runs for tests: make an account, and a signed-in session for a
// user, without going through mail and codes.
import type { Router } from "../http/router.js";
import { HttpError, sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import { createUser, signInTokens } from "./admin.js";
import { readParams, str } from "./caller.js";
import { authHandler } from "./errors.js";

export function registerAuthTestRoutes(router: Router, services: Services): void {
  // {email, password, confirmed? (true), userMetadata?, username?} -> {id, email}.
  // username sets the account's profiles row, when the project has that table.
  router.add("POST", "/__test/users", authHandler(async (req, res) => {
    const p = await readParams(req);
    const username = p.username;
    if (username !== undefined && typeof username !== "string") throw new HttpError(400, { message: "username must be text" });
    const meta = p.userMetadata;
    const user = await createUser(services, {
      email: str(p.email),
      password: str(p.password),
      confirmed: p.confirmed !== false,
      userMetadata: typeof meta === "object" && meta !== null && !Array.isArray(meta) ? (meta as Record<string, unknown>) : undefined,
    });
    if (username !== undefined) {
      await services.db.asOwner(async (tx) => {
        const t = await tx.query<{ t: string | null }>(`select to_regclass('public.profiles')::text as t`);
        if (!t.rows[0].t) return;
        await tx.query(
          `insert into public.profiles (id, username) values ($1, $2) on conflict (id) do update set username = excluded.username`,
          [user.id, username],
        );
      });
    }
    sendJson(res, 200, user);
  }), { open: true });

  // {userId, aal? ("aal1")} -> a session as /token answers it.
  router.add("POST", "/__test/session", authHandler(async (req, res) => {
    const p = await readParams(req);
    const aal = p.aal === "aal2" ? "aal2" : "aal1";
    sendJson(res, 200, await signInTokens(services, str(p.userId), { aal }));
  }), { open: true });
}
