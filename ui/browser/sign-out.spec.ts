// Every sign-out of the page, in Chromium against the local backend, with
// the logout request answered as a working server, a failing one (500) or a
// lost connection: the session ends on this device whatever the answer, the
// page is told once (the player and the background work follow
// "sonvex:signed-out"), and /sign-in says so when the server was not told.
import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { createUser, SESSION_KEY, sessionOf, sql, useBrowser } from "./harness";
import { expectSeen } from "./seen";

const b = useBrowser();
const NOT_TOLD = "You’re signed out on this computer, but Sonvex couldn’t reach the server to end the session there. Check your connection.";

type Logout = "answered" | "500" | "aborted";

// The logout request as the case wants it; the browser's preflight goes
// through to the backend.
async function logoutAnswers(page: Page, how: Logout): Promise<void> {
  if (how === "answered") return;
  await page.route("**/auth/v1/logout**", (route: Route) => {
    if (route.request().method() === "OPTIONS") return route.continue();
    if (how === "aborted") return route.abort("connectionaborted");
    return route.fulfill({
      status: 500,
      contentType: "application/json",
      headers: { "access-control-allow-origin": "*" },
      body: JSON.stringify({ code: 500, error_code: "unexpected_failure", msg: "Internal server error" }),
    });
  });
}

type Place = {
  what: string;
  path: string;
  keyRow?: boolean;
  totp?: boolean;
  ready(page: Page): Promise<void>;
  signOut(page: Page): Promise<void>;
};

const settings: Place = {
  what: "the settings card",
  path: "/settings/",
  ready: (p) => p.getByRole("region", { name: "Sign out", exact: true }).waitFor(),
  signOut: (p) => p.getByRole("region", { name: "Sign out", exact: true }).getByRole("button", { name: "Sign out" }).click(),
};
const unlock: Place = {
  what: "the key's unlock view",
  path: "/encryption/?mode=restore",
  keyRow: true,
  ready: (p) => p.getByRole("heading", { name: "Unlock your music" }).waitFor(),
  signOut: (p) => p.getByRole("button", { name: "Sign out", exact: true }).click(),
};
const setup: Place = {
  what: "the key's setup view",
  path: "/encryption/",
  ready: (p) => p.getByRole("heading", { name: "Protect your music" }).waitFor(),
  signOut: (p) => p.getByRole("button", { name: "Sign out", exact: true }).click(),
};
const secondFactor: Place = {
  what: "going back from the second factor",
  path: "/sign-in/mfa/",
  totp: true,
  ready: (p) => p.getByRole("heading", { name: "Two-factor authentication" }).waitFor(),
  signOut: (p) => p.getByRole("link", { name: "← Back to sign in" }).click(),
};

describe("signing out on this device", () => {
  it.each<{ place: Place; how: Logout }>([
    { place: settings, how: "500" },
    { place: settings, how: "aborted" },
    { place: unlock, how: "500" },
    { place: setup, how: "aborted" },
    { place: secondFactor, how: "aborted" },
    { place: secondFactor, how: "answered" },
  ])("$place.what, the logout request $how: signed out here", async ({ place, how }) => {
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    if (place.keyRow) {
      await sql(
        `insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key)
         values ($1, gen_random_uuid(), 1, 'cHVi', 'c2FsdA==', 'd3JhcA==')`,
        [user.id],
      );
    }
    if (place.totp) {
      await sql(`insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, 'Authenticator', 'totp', 'verified', 'JBSWY3DPEHPK3PXP')`, [
        user.id,
      ]);
    }
    await b.context.addInitScript(() => {
      const w = window as unknown as { signedOut: number };
      w.signedOut = 0;
      window.addEventListener("sonvex:signed-out", () => w.signedOut++);
    });
    const page = await b.open(place.path, await sessionOf(user.id));
    await place.ready(page);
    await logoutAnswers(page, how);

    await place.signOut(page);
    await b.waitForPath("/sign-in/");
    expect(await page.evaluate((key) => localStorage.getItem(key), SESSION_KEY)).toBeNull();
    await page.getByRole("heading", { name: "Sign in to Sonvex" }).waitFor();
    const notice = page.getByRole("status").filter({ hasText: NOT_TOLD });
    if (how === "answered") {
      expect(await notice.count()).toBe(0);
      expect(await sql(`select 1 from auth.sessions where user_id = $1`, [user.id])).toEqual([]);
    } else {
      await expectSeen(notice);
      // The failure was real: the server still holds the session.
      expect(await sql(`select 1 from auth.sessions where user_id = $1`, [user.id])).toHaveLength(1);
      // The form view says it too.
      await page.getByRole("button", { name: "Or sign in with email/Apple ID" }).click();
      await page.getByRole("heading", { name: "Welcome back" }).waitFor();
      await expectSeen(page.getByRole("status").filter({ hasText: NOT_TOLD }));
    }
    expect(await page.evaluate(() => (window as unknown as { signedOut: number }).signedOut)).toBe(1);
    expect(await page.evaluate(() => location.pathname)).toBe("/sign-in/");
  });

  it("a deleted account whose logout fails is signed out here, with nothing said about the server", async () => {
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    const page = await b.open("/settings/", await sessionOf(user.id));
    await settings.ready(page);
    await logoutAnswers(page, "500");
    const answers: (boolean | string)[] = [true, true, "delete"];
    page.on("dialog", (d) => {
      const a = answers.shift();
      void (typeof a === "string" ? d.accept(a) : a ? d.accept() : d.dismiss());
    });
    await page.getByRole("region", { name: "Delete account", exact: true }).getByRole("button", { name: "Delete account" }).click();
    await b.waitForPath("/sign-in/");
    expect(await page.evaluate((key) => localStorage.getItem(key), SESSION_KEY)).toBeNull();
    expect(await sql(`select 1 from auth.users where id = $1`, [user.id])).toEqual([]);
    await page.getByRole("heading", { name: "Sign in to Sonvex" }).waitFor();
    expect(await page.getByRole("status").filter({ hasText: NOT_TOLD }).count()).toBe(0);
  });
});
