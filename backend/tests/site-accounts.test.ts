// The sign-up mail's link, as the page asks for it: the mail carries the
// code and a link that confirms the address and goes back to the app's
// sonvex://auth/callback with a code, which the client that signed up
// exchanges for a session (the PKCE verifier it kept).
import { describe, expect, it } from "vitest";
import { client, useBackend } from "./harness.js";

const ctx = useBackend();
const CALLBACK = "sonvex://auth/callback";
const PASSWORD = "Tr1ple-checked";

const linkOf = (to: string) => {
  const mails = ctx.b.services.outbox.list(to).filter((m) => m.data.type === "signup");
  return mails.at(-1)?.data.link;
};

async function open(link: string): Promise<URL> {
  const r = await fetch(link, { redirect: "manual" });
  expect(r.status).toBe(302);
  return new URL(r.headers.get("location")!);
}

describe("the sign-up mail's link", () => {
  it("confirms the address and comes back with a code that the signing-up client exchanges", async () => {
    const c = client(ctx.b);
    const { error } = await c.auth.signUp({ email: "new@example.com", password: PASSWORD, options: { emailRedirectTo: CALLBACK } });
    expect(error).toBeNull();
    const link = linkOf("new@example.com")!;
    expect(link.startsWith(`${ctx.b.url}/auth/v1/verify?`)).toBe(true);

    const back = await open(link);
    expect(`${back.protocol}//${back.host}${back.pathname}`).toBe(CALLBACK);
    const code = back.searchParams.get("code")!;
    expect(code).toBeTruthy();
    // Another client (no verifier) cannot use the code.
    expect((await client(ctx.b).auth.exchangeCodeForSession(code)).error).not.toBeNull();
    const { data, error: exchange } = await c.auth.exchangeCodeForSession(code);
    expect(exchange).toBeNull();
    expect(data.session?.user.email).toBe("new@example.com");
    expect(data.session?.user.email_confirmed_at).toBeTruthy();
  });

  it("is good once: opened again it comes back with the error", async () => {
    const c = client(ctx.b);
    await c.auth.signUp({ email: "new@example.com", password: PASSWORD, options: { emailRedirectTo: CALLBACK } });
    const link = linkOf("new@example.com")!;
    await open(link);
    const again = await open(link);
    expect(again.searchParams.get("code")).toBeNull();
    expect(again.searchParams.get("error")).toBe("access_denied");
    expect(again.searchParams.get("error_description")).toBe("Email link is invalid or has expired");
  });

  it("a sign-up without redirect_to gets a mail without a link; its code still confirms", async () => {
    const c = client(ctx.b);
    await c.auth.signUp({ email: "plain@example.com", password: PASSWORD });
    expect(linkOf("plain@example.com")).toBeUndefined();
    const code = ctx.b.services.outbox.list("plain@example.com").at(-1)!.data.code;
    const { data, error } = await c.auth.verifyOtp({ email: "plain@example.com", token: code, type: "email" });
    expect(error).toBeNull();
    expect(data.session?.user.email).toBe("plain@example.com");
  });

  it("goes back only to the site's address or the program's callback, whatever redirect_to the sign-up or the link names", async () => {
    const evil = "https://evil.example/cb";
    // A sign-up without PKCE: the link would hand the session over in the
    // fragment.
    const up = await fetch(`${ctx.b.url}/auth/v1/signup?redirect_to=${encodeURIComponent(evil)}`, {
      method: "POST",
      headers: { apikey: ctx.b.anonKey, "Content-Type": "application/json" },
      body: JSON.stringify({ email: "open@example.com", password: PASSWORD }),
    });
    expect(up.status).toBe(200);
    const link = linkOf("open@example.com")!;
    expect(new URL(link).searchParams.get("redirect_to")).toBe("https://www.sonvex.test");
    // The same link with its redirect_to changed by hand.
    const forged = new URL(link);
    forged.searchParams.set("redirect_to", evil);
    const back = await open(forged.toString());
    expect(back.origin).toBe("https://www.sonvex.test");
    expect(new URLSearchParams(back.hash.slice(1)).get("access_token")).toBeTruthy();
    // A used link with a foreign redirect_to does not bounce there either.
    const again = await open(forged.toString());
    expect([again.origin, again.searchParams.get("error")]).toEqual(["https://www.sonvex.test", "access_denied"]);
  });
});
