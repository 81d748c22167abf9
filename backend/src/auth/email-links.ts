// The link in a sign-up mail, beside its code: {url}/auth/v1/verify with
// the code's hash, the type and the app's redirect_to. Opening it confirms
// the address and goes back to redirect_to: with a one-time code to
// exchange (grant_type=pkce) when the sign-up sent a code challenge, with
// the session in the fragment when it did not, with the error in the query
// and the fragment when the link is no good.
import { randomUUID } from "node:crypto";
import type { ServerResponse } from "node:http";
import type { Tx } from "../db/database.js";
import type { Router } from "../http/router.js";
import type { Services } from "../services.js";
import { takeToken } from "./codes.js";
import { authHandler } from "./errors.js";
import { redirectTarget } from "./redirects.js";
import { createSession } from "./sessions.js";
import { findUserById, isBanned } from "./users.js";

// The address the mail links to, or undefined without a usable
// redirect_to. The flow of a PKCE sign-up waits for the link.
export async function signUpLink(
  tx: Tx,
  services: Services,
  hash: string,
  redirectTo: string | null,
  pkce: { challenge: string; method: "s256" | "plain" } | undefined,
): Promise<string | undefined> {
  if (!redirectTo) return undefined;
  try {
    new URL(redirectTo);
  } catch {
    return undefined;
  }
  redirectTo = redirectTarget(services, redirectTo);
  const link = new URL(`${services.config.url}/auth/v1/verify`);
  link.searchParams.set("token", hash);
  link.searchParams.set("type", "signup");
  link.searchParams.set("redirect_to", redirectTo);
  if (pkce) {
    const now = new Date(services.clock.now());
    const r = await tx.query<{ id: string }>(
      `insert into auth.flow_state (auth_code, code_challenge_method, code_challenge, provider_type, redirect_to,
         authentication_method, created_at, updated_at)
       values ($1, $2, $3, 'email', $4, 'email/signup', $5, $5) returning id`,
      [randomUUID(), pkce.method, pkce.challenge, redirectTo, now],
    );
    link.searchParams.set("flow", r.rows[0].id);
  }
  return link.toString();
}

function redirect(res: ServerResponse, location: string): void {
  res.writeHead(302, { Location: location, "Cache-Control": "no-store" });
  res.end();
}

export function registerEmailLinks(router: Router, services: Services): void {
  router.add("GET", "/auth/v1/verify", authHandler(async (req, res) => {
    const q = req.url.searchParams;
    const asked = q.get("redirect_to") ?? "";
    let back: URL;
    let target: string;
    try {
      new URL(asked);
      target = redirectTarget(services, asked);
      back = new URL(target);
    } catch {
      res.writeHead(400, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("redirect_to must be an absolute URL");
      return;
    }
    const flowId = q.get("flow") ?? "";
    const now = new Date(services.clock.now());
    const out = await services.db.asOwner(async (tx) => {
      if (q.get("type") !== "signup") return undefined;
      const found = await takeToken(tx, services, ["confirmation_token"], q.get("token") ?? "");
      const user = found && (await findUserById(tx, found.user_id, true));
      if (!found || !user || isBanned(user, now)) return undefined;
      await tx.query(`update auth.users set email_confirmed_at = coalesce(email_confirmed_at, $2), updated_at = $2 where id = $1`, [
        user.id,
        now,
      ]);
      if (/^[0-9a-f-]{36}$/i.test(flowId)) {
        const flow = (
          await tx.query<{ auth_code: string }>(
            `update auth.flow_state set user_id = $2, auth_code_issued_at = $3, updated_at = $3
              where id = $1 and user_id is null and provider_type = 'email' and redirect_to = $4 returning auth_code`,
            [flowId, user.id, now, target],
          )
        ).rows[0];
        if (flow) return { code: flow.auth_code };
      }
      return { session: await createSession(tx, services, user.id, "otp") };
    });
    if (!out) {
      const error = { error: "access_denied", error_code: "otp_expired", error_description: "Email link is invalid or has expired" };
      for (const [k, v] of Object.entries(error)) back.searchParams.set(k, v);
      back.hash = new URLSearchParams(error).toString();
      redirect(res, back.toString());
    } else if ("code" in out) {
      back.searchParams.set("code", out.code!);
      redirect(res, back.toString());
    } else {
      const s = out.session;
      back.hash = new URLSearchParams({
        access_token: s.access_token,
        expires_at: String(s.expires_at),
        expires_in: String(s.expires_in),
        refresh_token: s.refresh_token,
        token_type: s.token_type,
        type: "signup",
      }).toString();
      redirect(res, back.toString());
    }
  }), { open: true });
}
