// Sign-in through a provider. No real provider is reachable here, so the
// authorize page is the provider: a small form that asks for the e-mail
// address to sign in as. Its answer signs that address in (an account of
// the provider is made on first use) and goes back to the app's redirect_to
// with a one-time code (PKCE, exchanged at /token?grant_type=pkce) or, when
// no code challenge was sent, with the tokens in the fragment. An address
// that already has an account with a password is refused, as an error in the
// redirect.
import { createHash, randomUUID } from "node:crypto";
import type { ServerResponse } from "node:http";
import type { Router } from "../http/router.js";
import { readBody, sendJson, type ApiRequest } from "../http/router.js";
import type { Services } from "../services.js";
import { pkceParams, str } from "./caller.js";
import { authHandler, badRequest, notFound, unprocessable } from "./errors.js";
import { redirectTarget } from "./redirects.js";
import { createSession, type SessionAnswer } from "./sessions.js";
import { findUserByEmail, insertUser } from "./users.js";

export const PROVIDERS = ["apple"] as const;
export const FLOW_STATE_LIFETIME_SECONDS = 300;
const APPLE_ISSUER = "https://appleid.apple.com";

interface FlowState {
  id: string;
  user_id: string | null;
  auth_code: string;
  code_challenge_method: "s256" | "plain" | null;
  code_challenge: string | null;
  provider_type: string;
  redirect_to: string;
  authentication_method: string;
  auth_code_issued_at: Date | null;
  created_at: Date;
}

function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

function sendHtml(res: ServerResponse, status: number, html: string): void {
  res.writeHead(status, {
    "Content-Type": "text/html; charset=utf-8",
    "Cache-Control": "no-store",
    "Content-Security-Policy": "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'",
  });
  res.end(html);
}

function formPage(services: Services, state: string, provider: string, problem?: string): string {
  const action = `${services.config.url}/auth/v1/authorize`;
  const name = provider === "apple" ? "Apple" : provider;
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in with ${escapeHtml(name)}</title>
<style>body{font-family:sans-serif;max-width:24rem;margin:4rem auto;padding:0 1rem}
input{width:100%;padding:.5rem;margin:.5rem 0;box-sizing:border-box}button{padding:.5rem 1rem;margin-right:.5rem}
.problem{color:#b00020}</style></head>
<body><h1>Sign in with ${escapeHtml(name)}</h1>
<p>This local backend stands in for the provider: the address you give is signed in.</p>
${problem ? `<p class="problem">${escapeHtml(problem)}</p>` : ""}
<form method="post" action="${escapeHtml(action)}">
<input type="hidden" name="state" value="${escapeHtml(state)}">
<label for="email">E-mail address</label>
<input id="email" name="email" type="email" autocomplete="email" required>
<button type="submit" name="action" value="sign_in">Continue</button>
<button type="submit" name="action" value="cancel" formnovalidate>Cancel</button>
</form></body></html>
`;
}

// `target` with the parameters in its query (PKCE) and in its fragment, as
// the service sends errors back.
function withParams(target: string, params: Record<string, string>, where: "query" | "fragment" | "both"): string {
  const u = new URL(target);
  const q = new URLSearchParams(params).toString();
  if (where !== "fragment") for (const [k, v] of Object.entries(params)) u.searchParams.set(k, v);
  if (where !== "query") u.hash = q;
  return u.toString();
}

function redirect(res: ServerResponse, location: string): void {
  res.writeHead(302, { Location: location, "Cache-Control": "no-store" });
  res.end();
}

// redirect_to as given when it is an address, then held to the allow-list
// (anything else goes back to the site's address).
function validRedirect(services: Services, raw: string): string {
  try {
    new URL(raw);
  } catch {
    throw badRequest("validation_failed", "redirect_to must be an absolute URL");
  }
  return redirectTarget(services, raw);
}

// A stable subject for the stand-in provider's account of an address.
function providerSubject(provider: string, email: string): string {
  return `${provider}.${createHash("sha256").update(`${provider}:${email}`).digest("hex").slice(0, 32)}`;
}

export function registerOAuth(router: Router, services: Services): void {
  const now = () => new Date(services.clock.now());

  router.add("GET", "/auth/v1/authorize", authHandler(async (req, res) => {
    const q = req.url.searchParams;
    const provider = q.get("provider") ?? "";
    if (!(PROVIDERS as readonly string[]).includes(provider)) {
      throw badRequest("validation_failed", "Unsupported provider: provider is not enabled");
    }
    const target = q.get("redirect_to");
    if (!target) throw badRequest("validation_failed", "redirect_to is required");
    const redirectTo = validRedirect(services, target);
    const pkce = pkceParams(q.get("code_challenge"), q.get("code_challenge_method"));
    const state = await services.db.asOwner(async (tx) => {
      const r = await tx.query<{ id: string }>(
        `insert into auth.flow_state (auth_code, code_challenge_method, code_challenge, provider_type, redirect_to,
           authentication_method, created_at, updated_at)
         values ($1, $2, $3, $4, $5, 'oauth', $6, $6) returning id`,
        [randomUUID(), pkce?.method ?? null, pkce?.challenge ?? null, provider, redirectTo, now()],
      );
      return r.rows[0].id;
    });
    sendHtml(res, 200, formPage(services, state, provider));
  }), { open: true });

  // The provider's answer: the form above, posted by the browser.
  router.add("POST", "/auth/v1/authorize", authHandler(async (req, res) => {
    const form = new URLSearchParams((await readBody(req, 64 << 10)).toString("utf8"));
    const stateId = form.get("state") ?? "";
    const flow = await services.db.asOwner(async (tx) =>
      /^[0-9a-f-]{36}$/i.test(stateId)
        ? (await tx.query<FlowState>(`select * from auth.flow_state where id = $1 and user_id is null`, [stateId])).rows[0]
        : undefined,
    );
    const expired = flow && services.clock.now() > new Date(flow.created_at).getTime() + FLOW_STATE_LIFETIME_SECONDS * 1000;
    if (!flow || expired) {
      sendJson(res, 400, { error: "invalid_request", error_description: "OAuth state has expired or is invalid" });
      return;
    }
    const pkce = flow.code_challenge !== null;
    const fail = async (error: string, code: string, description: string) => {
      await services.db.asOwner((tx) => tx.query(`delete from auth.flow_state where id = $1`, [flow.id]));
      redirect(res, withParams(flow.redirect_to, { error, error_code: code, error_description: description }, pkce ? "both" : "fragment"));
    };
    if (form.get("action") === "cancel") {
      await fail("access_denied", "access_denied", "The user cancelled the sign-in");
      return;
    }
    const email = (form.get("email") ?? "").trim().toLowerCase();
    if (!/^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(email)) {
      sendHtml(res, 400, formPage(services, flow.id, flow.provider_type, "Give a valid e-mail address."));
      return;
    }
    const provider = flow.provider_type;
    const outcome = await services.db.asOwner(async (tx) => {
      let user = await findUserByEmail(tx, email);
      if (user) {
        const own = await tx.query(`select 1 from auth.identities where user_id = $1 and provider = $2`, [user.id, provider]);
        if (own.rows.length === 0) return "exists" as const;
      } else {
        const sub = providerSubject(provider, email);
        user = await insertUser(tx, now(), {
          email,
          passwordHash: null,
          confirmed: true,
          provider,
          providerId: sub,
          identityData: { iss: APPLE_ISSUER, sub, email, email_verified: true, phone_verified: false, provider_id: sub },
        });
      }
      if (pkce) {
        await tx.query(`update auth.flow_state set user_id = $2, auth_code_issued_at = $3, updated_at = $3 where id = $1`, [
          flow.id,
          user.id,
          now(),
        ]);
        return { code: flow.auth_code, session: undefined };
      }
      await tx.query(`delete from auth.flow_state where id = $1`, [flow.id]);
      return { code: undefined, session: await createSession(tx, services, user.id, "oauth") };
    });
    if (outcome === "exists") {
      await fail("access_denied", "user_already_exists", "A user with this email address has already been registered");
    } else if (outcome.code !== undefined) {
      redirect(res, withParams(flow.redirect_to, { code: outcome.code }, "query"));
    } else {
      const s = outcome.session!;
      redirect(
        res,
        withParams(
          flow.redirect_to,
          {
            access_token: s.access_token,
            expires_at: String(s.expires_at),
            expires_in: String(s.expires_in),
            provider_token: "",
            refresh_token: s.refresh_token,
            token_type: s.token_type,
          },
          "fragment",
        ),
      );
    }
  }), { open: true });
}

// grant_type=pkce: the code of a finished provider sign-in and the
// verifier whose challenge started it.
export async function exchangeCode(services: Services, p: Record<string, unknown>): Promise<SessionAnswer> {
  const authCode = str(p.auth_code);
  const verifier = str(p.code_verifier);
  if (authCode === "" || verifier === "") {
    throw badRequest("validation_failed", "invalid request: both auth code and code verifier should be non-empty");
  }
  return services.db.asOwner(async (tx) => {
    const flow = (await tx.query<FlowState>(`select * from auth.flow_state where auth_code = $1 for update`, [authCode])).rows[0];
    if (!flow || !flow.user_id || !flow.code_challenge) {
      throw notFound("flow_state_not_found", "invalid flow state, no valid flow state found");
    }
    const issued = new Date(flow.auth_code_issued_at ?? flow.created_at).getTime();
    if (services.clock.now() > issued + FLOW_STATE_LIFETIME_SECONDS * 1000) {
      throw unprocessable("flow_state_expired", "invalid flow state, flow state has expired");
    }
    const computed =
      flow.code_challenge_method === "plain" ? verifier : createHash("sha256").update(verifier).digest("base64url");
    if (computed !== flow.code_challenge) {
      throw badRequest("bad_code_verifier", "code challenge does not match previously saved code verifier");
    }
    await tx.query(`delete from auth.flow_state where id = $1`, [flow.id]);
    return createSession(tx, services, flow.user_id, flow.authentication_method === "oauth" ? "oauth" : "otp");
  });
}
