// Sign-in through the stand-in provider: supabase-js builds the authorize
// URL (PKCE), a browser fills in the provider's form, the app gets a code on
// its redirect address and exchanges it with the verifier it kept.
import { createHash, randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { client, useBackend } from "./harness.js";
import { createUser } from "../src/auth/admin.js";

const ctx = useBackend();
const CALLBACK = "sonvex://auth/callback";

// What a browser does with the authorize URL: open the page, send its form.
async function provider(authorizeUrl: string, email: string, action = "sign_in"): Promise<URL> {
  const page = await fetch(authorizeUrl);
  expect(page.status).toBe(200);
  expect(page.headers.get("content-type")).toMatch(/^text\/html/);
  const html = await page.text();
  const state = /name="state" value="([^"]+)"/.exec(html)?.[1];
  const action_ = /<form method="post" action="([^"]+)"/.exec(html)?.[1];
  expect(state && action_).toBeTruthy();
  const sent = await fetch(action_!, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ state: state!, email, action }),
    redirect: "manual",
  });
  expect(sent.status).toBe(302);
  return new URL(sent.headers.get("location")!);
}

const verifierPair = (method: "s256" | "plain") => {
  const verifier = randomBytes(48).toString("base64url");
  return { verifier, challenge: method === "plain" ? verifier : createHash("sha256").update(verifier).digest("base64url") };
};

function authorizeUrl(challenge: string, method: string): string {
  const q = new URLSearchParams({ provider: "apple", redirect_to: CALLBACK, code_challenge: challenge, code_challenge_method: method });
  return `${ctx.b.url}/auth/v1/authorize?${q}`;
}

async function exchange(code: string, verifier: string) {
  const r = await fetch(`${ctx.b.url}/auth/v1/token?grant_type=pkce`, {
    method: "POST",
    headers: { apikey: ctx.b.anonKey, "Content-Type": "application/json", "X-Supabase-Api-Version": "2024-01-01" },
    body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
  });
  return { status: r.status, body: (await r.json()) as any };
}

describe("provider sign-in", () => {
  it("goes from supabase-js's authorize URL to a session by the code exchange", async () => {
    const c = client(ctx.b);
    const seen: string[] = [];
    c.auth.onAuthStateChange((e) => void seen.push(e));
    const { data, error } = await c.auth.signInWithOAuth({ provider: "apple", options: { redirectTo: CALLBACK, skipBrowserRedirect: true } });
    expect(error).toBeNull();
    const back = await provider(data.url!, "Orchard@Example.com");
    expect(`${back.protocol}//${back.host}${back.pathname}`).toBe(CALLBACK);
    const code = back.searchParams.get("code");
    expect(code).toEqual(expect.any(String));

    const ex = await c.auth.exchangeCodeForSession(code!);
    expect(ex.error).toBeNull();
    expect(ex.data.user).toMatchObject({ email: "orchard@example.com", app_metadata: { provider: "apple", providers: ["apple"] } });
    expect(ex.data.user?.identities?.map((i) => i.provider)).toEqual(["apple"]);
    expect(seen).toContain("SIGNED_IN");
    expect((await c.auth.getUser()).data.user?.id).toBe(ex.data.user?.id);

    // The same address later signs in to the same account.
    const again = client(ctx.b);
    const url = (await again.auth.signInWithOAuth({ provider: "apple", options: { redirectTo: CALLBACK, skipBrowserRedirect: true } })).data.url!;
    const code2 = (await provider(url, "orchard@example.com")).searchParams.get("code")!;
    expect((await again.auth.exchangeCodeForSession(code2)).data.user?.id).toBe(ex.data.user?.id);
  });

  it("hands out codes that need their verifier, work once and expire", async () => {
    const cases: { method: "s256" | "plain"; wrongVerifier?: boolean; wait?: number; status: number; code?: string }[] = [
      { method: "s256", status: 200 },
      { method: "plain", status: 200 },
      { method: "s256", wrongVerifier: true, status: 400, code: "bad_code_verifier" },
      { method: "s256", wait: 301, status: 422, code: "flow_state_expired" },
    ];
    for (const k of cases) {
      const { verifier, challenge } = verifierPair(k.method);
      const code = (await provider(authorizeUrl(challenge, k.method), "pkce@example.com")).searchParams.get("code")!;
      if (k.wait) ctx.b.services.clock.advance(k.wait * 1000);
      const r = await exchange(code, k.wrongVerifier ? verifierPair("s256").verifier : verifier);
      expect([r.status, r.body.code], JSON.stringify(k)).toEqual([k.status, k.code]);
      if (r.status === 200) {
        expect(r.body).toMatchObject({ token_type: "bearer", user: { email: "pkce@example.com" } });
        expect((await exchange(code, verifier)).body.code).toBe("flow_state_not_found");
      }
    }
  });

  it("refuses an address that has a password account, and a cancelled sign-in, in the redirect", async () => {
    await createUser(ctx.b.services, { email: "owner@example.com", password: "owner-pass" });
    const { challenge } = verifierPair("s256");
    const taken = await provider(authorizeUrl(challenge, "s256"), "owner@example.com");
    expect(taken.searchParams.get("code")).toBeNull();
    expect(taken.searchParams.get("error")).toEqual(expect.any(String));
    expect(taken.searchParams.get("error_description")).toMatch(/already.*registered/);

    const cancelled = await provider(authorizeUrl(challenge, "s256"), "", "cancel");
    expect(cancelled.searchParams.get("error")).toBe("access_denied");
    expect(cancelled.searchParams.get("code")).toBeNull();
  });

  it("without a code challenge, answers the tokens in the redirect's fragment", async () => {
    const url = `${ctx.b.url}/auth/v1/authorize?provider=apple&redirect_to=${encodeURIComponent(CALLBACK)}`;
    const back = await provider(url, "implicit@example.com");
    expect(back.searchParams.get("code")).toBeNull();
    const fragment = new URLSearchParams(back.hash.slice(1));
    expect(fragment.get("token_type")).toBe("bearer");
    const user = await fetch(`${ctx.b.url}/auth/v1/user`, {
      headers: { apikey: ctx.b.anonKey, Authorization: `Bearer ${fragment.get("access_token")}` },
    });
    expect(((await user.json()) as { email: string }).email).toBe("implicit@example.com");
  });

  it("sends a session only to the site's address or the program's callback, never to another redirect_to", async () => {
    const site = "https://www.sonvex.test";
    const cases: [string, string][] = [
      ["https://evil.example/", `${site}`],
      ["https://evil.example/#x", `${site}`],
      ["https://www.sonvex.test.evil.example/cb", `${site}`],
      ["http://www.sonvex.test/cb", `${site}`],
      ["sonvex://auth/callback/../../evil", `${site}`],
      ["sonvex://auth/callbackx", `${site}`],
      ["javascript:alert(1)//", `${site}`],
      [`${site}/auth/callback`, `${site}/auth/callback`],
      [CALLBACK, CALLBACK],
    ];
    for (const [i, [asked, lands]] of cases.entries()) {
      const url = `${ctx.b.url}/auth/v1/authorize?provider=apple&redirect_to=${encodeURIComponent(asked)}`;
      const back = await provider(url, `visitor${i}@example.com`);
      const fragment = new URLSearchParams(back.hash.slice(1));
      expect([asked, `${back.protocol}//${back.host}${back.pathname}`.replace(/\/$/, ""), fragment.has("access_token")]).toEqual([asked, lands, true]);
    }
  });

  it("checks the authorize request", async () => {
    const { challenge } = verifierPair("s256");
    const bad = [
      `${ctx.b.url}/auth/v1/authorize?provider=github&redirect_to=${encodeURIComponent(CALLBACK)}`,
      `${ctx.b.url}/auth/v1/authorize?provider=apple`,
      `${ctx.b.url}/auth/v1/authorize?provider=apple&redirect_to=${encodeURIComponent(CALLBACK)}&code_challenge=${challenge}`,
      `${ctx.b.url}/auth/v1/authorize?provider=apple&redirect_to=${encodeURIComponent(CALLBACK)}&code_challenge=short&code_challenge_method=s256`,
    ];
    for (const url of bad) expect((await fetch(url)).status, url).toBe(400);
    const forged = await fetch(`${ctx.b.url}/auth/v1/authorize`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ state: "00000000-0000-4000-8000-000000000000", email: "x@example.com" }),
      redirect: "manual",
    });
    expect(forged.status).toBe(400);
  });
});
