// The key page (/encryption) in Chromium against the local backend, when
// the signed-in user's record cannot be read: it says so where the page
// would be, and once the read goes through, the setup shows.
import { describe, expect, it } from "vitest";
import { createUser, sessionOf, useBrowser } from "./harness";
import { BACKEND_URL } from "./local-site";
import { expectSeen } from "./seen";

const b = useBrowser();

describe("the key page", () => {
  it.each([["500"], ["reset"]])("says when the account could not be read (%s), and tries again", async (mode) => {
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    const record = `${BACKEND_URL}/auth/v1/user`;
    let failing = true;
    await b.context.route(record, (route) => {
      if (!failing) return route.continue();
      return mode === "reset" ? route.abort("connectionreset") : route.fulfill({ status: 500, contentType: "text/plain", body: "Internal Server Error" });
    });
    const page = await b.open("/encryption/", await sessionOf(user.id));
    await expectSeen(page.getByText("Couldn't load your account.", { exact: true }));
    await expectSeen(page.getByText("Check your connection and try again.", { exact: true }));
    expect(await page.getByText("Protect your music").count()).toBe(0);

    failing = false;
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Protect your music").waitFor();
    expect(await page.getByText("Couldn't load your account.").count()).toBe(0);
  });
});
