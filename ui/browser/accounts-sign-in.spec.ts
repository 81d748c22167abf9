// Signing in, in Chromium against the local backend: by e-mail or username
// and password, the refusals, the second factor, the start of an Apple
// sign-in, and the code view outside the desktop app.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { createUser, sessionOf, sql, useBrowser } from "./harness";
import { base32Decode, totpCode } from "./totp";
import { expectSeen } from "./seen";

const b = useBrowser();
const PASSWORD = "correct horse battery";
const SECRET = "JBSWY3DPEHPK3PXP";

async function openForm(query = ""): Promise<Page> {
  const page = await b.open(`/sign-in/${query}`);
  await page.getByRole("button", { name: "Or sign in with email/Apple ID" }).click();
  await page.getByRole("heading", { name: "Welcome back" }).waitFor();
  return page;
}

async function submit(page: Page, identifier: string, password: string) {
  await page.getByLabel("Email or username").fill(identifier);
  await page.getByLabel("Password").fill(password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

// The page's own alert (the framework's route announcer is one too).
const alertText = async (page: Page) => {
  const alert = page.locator("[role=alert]:not(#__next-route-announcer__)");
  await page.waitForFunction(() => (document.querySelector("[role=alert]:not(#__next-route-announcer__)")?.textContent ?? "") !== "");
  return alert.innerText();
};

async function factor(userId: string, type: "totp" | "webauthn", status = "verified") {
  await sql(
    `insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, $2, $3, $4, $5)`,
    [userId, `${type} ${status}`, type, status, type === "totp" ? SECRET : null],
  );
}

describe("the sign-in form", () => {
  it.each([
    ["an e-mail address", "alice@example.com"],
    ["a username, looked up on the site", "alice"],
    ["a username in other capitals", "  ALICE "],
  ])("signs in with %s and lands on /home", async (_what, identifier) => {
    await createUser({ email: "alice@example.com", username: "alice" });
    const page = await openForm();
    const lookups: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/api/username/lookup")) lookups.push(r.postData() ?? "");
    });
    await submit(page, identifier, PASSWORD);
    await b.waitForPath("/home/");
    expect(lookups).toEqual(identifier.includes("@") ? [] : [JSON.stringify({ username: identifier.trim() })]);
  });

  it.each([
    ["a wrong password", "alice@example.com", "wrong password", "Incorrect email or password."],
    ["an unknown address", "nobody@example.com", PASSWORD, "Incorrect email or password."],
    ["an unknown username", "nobody", PASSWORD, "No account found with that username."],
    ["an address not yet confirmed", "bob@example.com", PASSWORD, "Please verify your email before signing in. Check your inbox."],
  ])("%s: the error, the fields kept, nobody signed in", async (_what, identifier, password, text) => {
    await createUser({ email: "alice@example.com", username: "alice" });
    await createUser({ email: "bob@example.com", confirmed: false });
    const page = await openForm();
    await submit(page, identifier, password);
    expect(await alertText(page)).toBe(text);
    expect(await page.getByLabel("Email or username").inputValue()).toBe(identifier);
    expect(await page.getByRole("button", { name: "Sign in", exact: true }).isEnabled()).toBe(true);
    expect(await sql(`select 1 from auth.sessions`)).toEqual([]);
  });

  it("after 10 wrong passwords says to wait, and the right one does not sign in meanwhile", async () => {
    await createUser({ email: "alice@example.com", username: "alice" });
    const page = await openForm();
    for (let i = 0; i < 10; i++) {
      await submit(page, "alice@example.com", `guess ${i}`);
      expect(await alertText(page)).toBe("Incorrect email or password.");
      await page.getByRole("button", { name: "Sign in", exact: true }).and(page.locator(":enabled")).waitFor();
    }
    await submit(page, "alice@example.com", PASSWORD);
    await page.getByText("Too many attempts. Wait a few minutes, then try again.").waitFor();
    await expectSeen(page.locator("[role=alert]:not(#__next-route-announcer__)"));
    expect(await page.getByLabel("Password").inputValue()).toBe(PASSWORD);
    expect(await sql(`select 1 from auth.sessions`)).toEqual([]);
  });

  it("shows the error of an Apple sign-in that came back refused", async () => {
    let page = await openForm("?error=oauth_failed&error_description=A%20user%20with%20this%20email%20address%20has%20already%20been%20registered");
    expect(await alertText(page)).toBe("You already have an account with this email. Sign in with your password instead.");
    page = await openForm("?error=oauth_failed");
    expect(await alertText(page)).toBe("Apple sign-in failed. Please try again.");
    page = await openForm("?error=verification_failed");
    expect(await alertText(page)).toBe("That verification link has expired. Sign in directly or request a new link.");
  });

  it("starts an Apple sign-in in the browser with the sonvex:// return and a PKCE challenge", async () => {
    const page = await openForm();
    const popup = b.context.waitForEvent("page");
    await page.getByRole("button", { name: "Continue with Apple" }).click();
    const opened = new URL((await popup).url());
    expect(opened.pathname).toBe("/auth/v1/authorize");
    expect(opened.searchParams.get("provider")).toBe("apple");
    expect(opened.searchParams.get("redirect_to")).toBe("sonvex://auth/callback");
    expect(opened.searchParams.get("code_challenge_method")).toBe("s256");
    expect(opened.searchParams.get("code_challenge")).toMatch(/^[A-Za-z0-9_-]{43}$/);
    await page.getByRole("button", { name: "Finish signing in in your browser…" }).waitFor();
  });

  it("a signed-in visitor is taken to /home; the form and the code view switch back and forth", async () => {
    const page = await b.open("/sign-in/");
    await page.getByRole("heading", { name: "Sign in to Sonvex" }).waitFor();
    await page.getByRole("button", { name: "Or sign in with email/Apple ID" }).click();
    await page.getByRole("button", { name: "Sign in with iPhone instead" }).click();
    await page.getByRole("heading", { name: "Sign in to Sonvex" }).waitFor();
    // Outside the desktop app there is no code to show.
    await page.getByText(/^Couldn't create a code\. /).waitFor();
    await page.getByRole("link", { name: "Create an account" }).click();
    await b.waitForPath("/sign-up/");

    const user = await createUser({ email: "alice@example.com", username: "alice" });
    await b.open("/sign-in/", await sessionOf(user.id));
    await b.waitForPath("/home/");
  });
});

describe("the second factor", () => {
  it("holds a TOTP user at /sign-in/mfa/ until the code is right", async () => {
    // RFC 6238's own vector first: the codes below are right.
    expect(totpCode(Buffer.from("12345678901234567890"), 59, 8)).toBe("94287082");
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    await factor(user.id, "totp");
    await factor(user.id, "totp", "unverified");
    const page = await openForm();
    await submit(page, "alice@example.com", PASSWORD);
    await b.waitForPath("/sign-in/mfa/");
    await page.getByRole("heading", { name: "Two-factor authentication" }).waitFor();
    expect(await page.getByRole("button", { name: "Use security key instead" }).count()).toBe(0);

    const input = page.getByLabel("Authenticator code");
    await input.fill("12a34");
    expect(await input.inputValue()).toBe("1234");
    expect(await page.getByRole("button", { name: "Verify" }).isDisabled()).toBe(true);

    const right = totpCode(base32Decode(SECRET), Date.now() / 1000);
    const wrong = String((Number(right) + 500_000) % 1_000_000).padStart(6, "0");
    await input.fill(wrong);
    await page.getByRole("button", { name: "Verify" }).click();
    expect(await alertText(page)).toBe("Incorrect code. Please try again.");
    expect(await input.inputValue()).toBe("");
    // Pages are out of reach meanwhile.
    await page.goto(page.url().replace("/sign-in/mfa/", "/tracks/"));
    await b.waitForPath("/sign-in/mfa/");

    await page.getByLabel("Authenticator code").fill(totpCode(base32Decode(SECRET), Date.now() / 1000));
    await page.getByRole("button", { name: "Verify" }).click();
    await b.waitForPath("/home/");
    const sessions = await sql<{ aal: string }>(`select aal from auth.sessions`);
    expect(sessions.map((s) => s.aal)).toEqual(["aal2"]);
  });

  it("going back to sign in gives the half-finished sign-in up: someone else can sign in", async () => {
    const alice = await createUser({ email: "alice@example.com", username: "alice" });
    await factor(alice.id, "totp");
    const bob = await createUser({ email: "bob@example.com", username: "bob" });
    const page = await openForm();
    await submit(page, "alice@example.com", PASSWORD);
    await b.waitForPath("/sign-in/mfa/");
    await page.getByRole("link", { name: "← Back to sign in" }).click();
    await page.getByRole("heading", { name: "Sign in to Sonvex" }).waitFor();
    expect(await sql(`select 1 from auth.sessions where user_id = $1`, [alice.id])).toEqual([]);

    await page.getByRole("button", { name: "Or sign in with email/Apple ID" }).click();
    await submit(page, "bob@example.com", PASSWORD);
    await b.waitForPath("/home/");
    expect(await sql(`select user_id from auth.sessions`)).toEqual([{ user_id: bob.id }]);
  });

  it("offers the security key first, with the code as the other way, and shows the backend's refusal", async () => {
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    await factor(user.id, "webauthn");
    await factor(user.id, "totp");
    const page = await b.open("/sign-in/mfa/", await sessionOf(user.id));
    await page.getByRole("heading", { name: "Security key" }).waitFor();
    await page.getByRole("button", { name: "Authenticate" }).click();
    // This backend verifies no security keys: its own message is shown.
    expect(await alertText(page)).toBe("MFA verification is disabled for WebAuthn");
    expect(await page.getByRole("button", { name: "Authenticate" }).isEnabled()).toBe(true);
    await page.getByRole("button", { name: "Use authenticator code instead" }).click();
    await page.getByRole("heading", { name: "Two-factor authentication" }).waitFor();
    await page.getByRole("button", { name: "Use security key instead" }).click();
    await page.getByRole("heading", { name: "Security key" }).waitFor();
  });

  it("where the web view has no security keys, a key-only account is told so", async () => {
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    await factor(user.id, "webauthn");
    // As in the desktop app's web view.
    await b.context.addInitScript(() => {
      delete (window as { PublicKeyCredential?: unknown }).PublicKeyCredential;
    });
    const page = await b.open("/sign-in/mfa/", await sessionOf(user.id));
    expect(await alertText(page)).toBe("Security keys can’t be used in this app on this computer.");
    expect(await page.getByRole("button", { name: "Authenticate" }).count()).toBe(0);
  });

  it("an account without a verified factor goes on to /home", async () => {
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    await factor(user.id, "totp", "unverified");
    await b.open("/sign-in/mfa/", await sessionOf(user.id));
    await b.waitForPath("/home/");
  });
});
