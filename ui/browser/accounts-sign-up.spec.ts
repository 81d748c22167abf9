// A new account in Chromium against the local backend: the sign-up form's
// checks and refusals, the e-mailed code (from the backend's outbox), and
// the username with its debounced availability check; then the password
// reset with its 8-digit code.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { createUser, outbox, sessionOf, sql, useBrowser } from "./harness";
import { BACKEND_URL } from "./local-site";
import { expectSeen } from "./seen";
import { base32Decode, totpCode } from "./totp";

const b = useBrowser();
const PASSWORD = "Tr1ple-checked";

const alertText = async (page: Page) => {
  await page.waitForFunction(() => (document.querySelector("[role=alert]:not(#__next-route-announcer__)")?.textContent ?? "") !== "");
  return page.locator("[role=alert]:not(#__next-route-announcer__)").innerText();
};

const codeOf = async (to: string, type: string) => {
  const mails = (await outbox(to)).mails.filter((m) => m.data.type === type);
  return mails[mails.length - 1]?.data.code;
};

async function typeCode(page: Page, code: string) {
  for (let i = 0; i < code.length; i++) await page.getByLabel(`Digit ${i + 1}`).pressSequentially(code[i]);
}

async function pasteCode(page: Page, text: string) {
  await page.getByLabel("Digit 1").focus();
  await page.evaluate((t) => {
    const data = new DataTransfer();
    data.setData("text", t);
    document.activeElement!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

const clock = async (advanceMs: number) => {
  const r = await fetch(`${BACKEND_URL}/__test/clock`, { method: "POST", body: JSON.stringify({ advanceMs }) });
  expect(r.status).toBe(200);
};

const digits = (page: Page, n: number) =>
  Promise.all(Array.from({ length: n }, (_, i) => page.getByLabel(`Digit ${i + 1}`).inputValue())).then((d) => d.join(""));

describe("sign-up", () => {
  it("checks the fields before any request, and tells an address that has an account", async () => {
    await createUser({ email: "taken@example.com" });
    const page = await b.open("/sign-up/");
    const signUps: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/auth/v1/signup")) signUps.push(r.url());
    });
    await page.getByLabel("Email").fill("new user@example");
    await page.getByLabel("Password", { exact: true }).fill("abcdefgh");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByText("Please enter a valid email address.").waitFor();
    await page.getByText("Password must include an uppercase letter.").waitFor();
    expect(await page.getByText("Passwords do not match.").count()).toBe(0);
    // Typing in a field clears its error only.
    await page.getByLabel("Password", { exact: true }).fill("abcdefgH1");
    expect(await page.getByText("Password must include").count()).toBe(0);
    await page.getByText("Please enter a valid email address.").waitFor();
    await page.getByLabel("Email").fill("taken@example.com");
    await page.getByLabel("Confirm password").fill("abcdefgH2");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByText("Passwords do not match.").waitFor();
    expect(signUps).toEqual([]);

    await page.getByLabel("Confirm password").fill("abcdefgH1");
    await page.getByRole("button", { name: "Create account" }).click();
    expect(await alertText(page)).toBe("An account with this email already exists. Try signing in instead.");
    // The mailed link leads back to the program, not to the page's own origin.
    expect(new URL(signUps[0]).searchParams.get("redirect_to")).toBe("sonvex://auth/callback");
  });

  it("an expired code is refused as expired; after 10 wrong codes the page says to wait, even for the right one", async () => {
    const page = await b.open("/sign-up/");
    await page.getByLabel("Email").fill("late@example.com");
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByLabel("Confirm password").fill(PASSWORD);
    await page.getByRole("button", { name: "Create account" }).click();
    await b.waitForPath("/sign-up/check-email/?email=late%40example.com");
    const first = (await codeOf("late@example.com", "signup"))!;
    // An hour and a second later the code has run out.
    await clock(3_601_000);
    await typeCode(page, first);
    await page.getByRole("button", { name: "Verify email" }).click();
    expect(await alertText(page)).toBe("Incorrect code or it has expired. Try resending.");
    await expectSeen(page.locator("[role=alert]:not(#__next-route-announcer__)"));
    expect(await digits(page, 6)).toBe("");

    await page.getByRole("button", { name: "Resend code" }).click();
    await expect.poll(() => codeOf("late@example.com", "signup").then((c) => c !== first)).toBe(true);
    const code = (await codeOf("late@example.com", "signup"))!;
    // The expired code was the first of the address's 10 wrong tries.
    for (let i = 0; i < 9; i++) {
      await pasteCode(page, String((Number(code) + 1 + i) % 1_000_000).padStart(6, "0"));
      await page.getByRole("button", { name: "Verify email" }).click();
      await page.getByText("Incorrect code or it has expired. Try resending.").waitFor();
      await expect.poll(() => digits(page, 6)).toBe("");
    }
    await pasteCode(page, code);
    await page.getByRole("button", { name: "Verify email" }).click();
    await page.getByText("Too many attempts. Wait a few minutes, then try again.").waitFor();
    await expectSeen(page.locator("[role=alert]:not(#__next-route-announcer__)"));
    expect(await sql(`select email_confirmed_at from auth.users where email = 'late@example.com'`)).toEqual([{ email_confirmed_at: null }]);
  });

  it("a newcomer signs up, confirms the code, chooses a username and reaches the library", async () => {
    const page = await b.open("/sign-up/");
    await page.getByLabel("Email").fill("newcomer@example.com");
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByLabel("Confirm password").fill(PASSWORD);
    await page.getByRole("button", { name: "Create account" }).click();
    await b.waitForPath("/sign-up/check-email/?email=newcomer%40example.com");
    await page.getByText("We sent a 6-digit code to newcomer@example.com").waitFor();

    // A wrong code empties the boxes; a resend mails a new one.
    const first = await codeOf("newcomer@example.com", "signup");
    expect(first).toMatch(/^\d{6}$/);
    const wrong = String((Number(first) + 1) % 1_000_000).padStart(6, "0");
    await typeCode(page, wrong);
    await page.getByRole("button", { name: "Verify email" }).click();
    expect(await alertText(page)).toBe("Incorrect code or it has expired. Try resending.");
    expect(await digits(page, 6)).toBe("");
    await page.getByRole("button", { name: "Resend code" }).click();
    await page.getByText("New code sent — check your inbox.").waitFor();
    await expect.poll(() => codeOf("newcomer@example.com", "signup").then((c) => c !== first)).toBe(true);
    const code = (await codeOf("newcomer@example.com", "signup"))!;
    await typeCode(page, code);
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).getAttribute("aria-label"))).toBe("Digit 6");
    await page.getByRole("button", { name: "Verify email" }).click();
    await b.waitForPath("/setup-username/");

    // The username: no request while it is invalid, one for a burst of typing.
    await createUser({ email: "other@example.com", username: "taken_name" });
    const checks: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/api/username?")) checks.push(new URL(r.url()).searchParams.get("u")!);
    });
    const field = page.getByLabel("Username");
    await field.pressSequentially("a-b");
    expect(await field.inputValue()).toBe("ab");
    await page.getByText("Letters, numbers, underscores — 4 to 20 characters").waitFor();
    await field.fill("");
    await field.pressSequentially("Taken_Name", { delay: 30 });
    await page.getByText("That username is taken").waitFor();
    expect(checks).toEqual(["Taken_Name"]);
    await field.fill("");
    await field.pressSequentially("newcomer_1", { delay: 30 });
    await page.getByText("@newcomer_1 is available").waitFor();
    expect(checks).toEqual(["Taken_Name", "newcomer_1"]);
    await page.getByRole("button", { name: "Continue" }).click();
    await b.waitForPath("/tracks/");
    await page.getByRole("heading", { name: "My tracks" }).waitFor();
    expect(await sql(`select username from public.profiles p join auth.users u on u.id = p.id where u.email = 'newcomer@example.com'`)).toEqual([
      { username: "newcomer_1" },
    ]);
  });

  it("the check-e-mail page without an address says so and sends nothing", async () => {
    const page = await b.open("/sign-up/check-email/");
    await page.getByText("We sent a 6-digit code to your email").waitFor();
    const sent: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/auth/v1/")) sent.push(r.url());
    });
    await pasteCode(page, "123456");
    await page.getByRole("button", { name: "Verify email" }).click();
    await page.getByRole("button", { name: "Resend code" }).click();
    await page.waitForLoadState("networkidle");
    expect(sent).toEqual([]);
  });

  it("a username taken meanwhile is told by the save", async () => {
    const user = await createUser({ email: "alice@example.com" });
    const page = await b.open("/setup-username/", await sessionOf(user.id));
    await page.getByLabel("Username").pressSequentially("alice_b");
    await page.getByText("@alice_b is available").waitFor();
    await createUser({ email: "quick@example.com", username: "ALICE_B" });
    await page.getByRole("button", { name: "Continue" }).click();
    expect(await alertText(page)).toBe("That username is taken.");
  });
});

describe("the password reset", () => {
  async function toCode(page: Page, email: string) {
    await page.getByLabel("Email").fill(email);
    await page.getByRole("button", { name: "Send code" }).click();
    await page.getByRole("heading", { name: "Enter your code" }).waitFor();
  }

  it.each([
    ["pasted whole", "paste"],
    ["typed box by box", "type"],
  ])("the code %s, then a new password: signed in with it", async (_what, how) => {
    await createUser({ email: "alice@example.com", username: "alice" });
    const page = await b.open("/sign-in/forgot/");
    await toCode(page, "alice@example.com");
    await page.getByText("If an account exists for alice@example.com, we sent an 8-digit code.").waitFor();
    expect(await page.getByRole("button", { name: /^Resend in \d+s$/ }).isDisabled()).toBe(true);
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).getAttribute("aria-label"))).toBe("Digit 1");
    const code = (await codeOf("alice@example.com", "recovery"))!;
    expect(code).toMatch(/^\d{8}$/);

    // A wrong code first: the error, the boxes emptied.
    await pasteCode(page, String((Number(code) + 1) % 100_000_000).padStart(8, "0"));
    await page.getByRole("button", { name: "Verify code" }).click();
    expect(await alertText(page)).toBe("Incorrect or expired code. Try again, or resend a new one.");
    expect(await digits(page, 8)).toBe("");

    if (how === "paste") {
      // Seven digits change nothing; eight among other characters fill the row.
      await pasteCode(page, code.slice(0, 7));
      expect(await digits(page, 8)).toBe("");
      await pasteCode(page, `${code.slice(0, 4)} - ${code.slice(4)}`);
    } else {
      await typeCode(page, code);
    }
    expect(await digits(page, 8)).toBe(code);
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).getAttribute("aria-label"))).toBe("Digit 8");
    await page.getByRole("button", { name: "Verify code" }).click();
    await page.getByRole("heading", { name: "Set a new password" }).waitFor();

    const set = async (p: string, c: string) => {
      await page.getByLabel("New password").fill(p);
      await page.getByLabel("Confirm password").fill(c);
      await page.getByRole("button", { name: "Set password & continue" }).click();
    };
    await set("abcdefgh", "abcdefgh");
    expect(await alertText(page)).toBe("Use upper- and lower-case letters and a number.");
    await set("Abcdefg1", "Abcdefg2");
    expect(await alertText(page)).toBe("Passwords don’t match.");
    // The guard leaves the page on this step although the code signed in.
    expect(await page.evaluate(() => location.pathname)).toBe("/sign-in/forgot/");
    await set(PASSWORD, PASSWORD);
    await b.waitForPath("/home/");

    // The new password signs in.
    await page.evaluate(() => localStorage.clear());
    await page.goto(page.url().replace("/home/", "/sign-in/"));
    await page.getByRole("button", { name: "Or sign in with email/Apple ID" }).click();
    await page.getByLabel("Email or username").fill("alice");
    await page.getByLabel("Password").fill(PASSWORD);
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await b.waitForPath("/home/");
  });

  it("an account with an authenticator is asked for its code before the new password, which then takes", async () => {
    // The backend refuses a new password at the first level once a factor
    // is verified; the reset passes the factor before asking for it.
    const secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    await sql(
      `insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, 'Authenticator', 'totp', 'verified', $2)`,
      [user.id, secret],
    );
    const page = await b.open("/sign-in/forgot/");
    await toCode(page, "alice@example.com");
    await pasteCode(page, (await codeOf("alice@example.com", "recovery"))!);
    await page.getByRole("button", { name: "Verify code" }).click();
    await page.getByRole("heading", { name: "Two-factor authentication" }).waitFor();
    const now = Date.now() / 1000;
    const right = totpCode(base32Decode(secret), now);
    await page.getByLabel("Authenticator code").fill(right === "000000" ? "111111" : "000000");
    await page.getByRole("button", { name: "Verify", exact: true }).click();
    expect(await alertText(page)).toBe("Incorrect code. Please try again.");
    await page.getByLabel("Authenticator code").fill(totpCode(base32Decode(secret), Date.now() / 1000));
    await page.getByRole("button", { name: "Verify", exact: true }).click();
    await page.getByRole("heading", { name: "Set a new password" }).waitFor();
    await page.getByLabel("New password").fill(PASSWORD);
    await page.getByLabel("Confirm password").fill(PASSWORD);
    await page.getByRole("button", { name: "Set password & continue" }).click();
    await b.waitForPath("/home/");
  });

  it.each([
    ["without an @", "alice"],
    ["with nothing after the @", "alice@"],
  ])("an address that the browser's own check would refuse (%s) is sent and goes on to the code", async (_what, typed) => {
    const page = await b.open("/sign-in/forgot/");
    const sent: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/auth/v1/recover") && r.method() === "POST") sent.push((JSON.parse(r.postData() ?? "{}") as { email: string }).email);
    });
    await toCode(page, typed);
    await expectSeen(page.getByText(`If an account exists for ${typed}, we sent an 8-digit code.`));
    expect(sent).toEqual([typed]);
  });

  it("an address without an account goes on to the code all the same; back walks the steps", async () => {
    const page = await b.open("/sign-in/forgot/");
    await toCode(page, "  nobody@example.com ");
    expect((await outbox()).mails).toEqual([]);
    await page.getByRole("button", { name: "Go back" }).click();
    await page.getByRole("heading", { name: "Reset your password" }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await b.waitForPath("/sign-in/");
  });
});
