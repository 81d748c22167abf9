// The key page (/encryption) in Chromium against the local backend, when
// the signed-in user's record cannot be read: it says so where the page
// would be, and once the read goes through, the setup shows. And, with the
// stand-in for the desktop program's native side, the way there of an
// account without a key: led there on entering the program, and linked
// from where the missing key shows.
import { describe, expect, it } from "vitest";
import { createUser, sessionOf, sql, useBrowser } from "./harness";
import { seedShare, seedTrack } from "./library-fixture";
import { BACKEND_URL, PAGE_ORIGIN } from "./local-site";
import { nativeStandIn } from "./native-stand-in";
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

describe("the way to the key setup in the desktop program", () => {
  it("leads an account without a key there on entering, lets it be put off, and links back where the key is missing", async () => {
    const alice = await createUser({ email: "alice@example.com", username: "alice" });
    const bob = await createUser({ email: "bob@example.com", username: "bob" });
    const gift = await seedTrack(bob.id, { title: "Gift", encrypted: true });
    const share = await seedShare(bob.id, alice.id, gift.id, "Bob shared Gift");
    await sql(`update public.track_user_shares set status = 'accepted' where id = $1`, [share]);
    // A fresh profile: no key here (the stand-in's base), no watched folders.
    const standIn = await nativeStandIn(b.context, {
      folder_sync_start: () => null,
      folder_sync_stop: () => null,
      folder_sync_local_files: () => [],
      folder_sync_list: () => [],
      folder_sync_imported: () => [],
    });
    const page = await b.open("/", await sessionOf(alice.id));
    await b.waitForPath("/encryption/");
    await expectSeen(page.getByRole("heading", { name: "Protect your music" }));
    // Nothing runs for the account before it leaves the setup view.
    expect(standIn.calls.some((c) => c.command === "folder_sync_start")).toBe(false);
    await page.getByRole("button", { name: "Not now" }).click();
    await b.waitForPath("/home/");

    const setUp = page.getByRole("link", { name: "Set up encryption" });
    await page.goto(PAGE_ORIGIN + "/tracks/upload/");
    await expectSeen(page.getByRole("note").getByText("Encryption isn't set up on this computer, so tracks you upload now are stored unencrypted."));
    await expectSeen(setUp);
    await setUp.click();
    await b.waitForPath("/encryption/");
    await page.getByRole("heading", { name: "Protect your music" }).waitFor();

    await page.goto(PAGE_ORIGIN + "/settings/");
    await page.getByTestId("synced-folders-line").getByText("Encryption isn't set up on this computer, so it's stored unencrypted.", { exact: false }).waitFor();
    await expectSeen(setUp);
    await setUp.click();
    await b.waitForPath("/encryption/");

    await page.goto(PAGE_ORIGIN + "/tracks/");
    await page.waitForFunction(() => !!(window as unknown as { __sonvexPlayer?: unknown }).__sonvexPlayer, null, { timeout: 30_000 });
    await page.getByRole("region", { name: "Shared with you" }).getByRole("button", { name: "Play" }).click();
    const notice = page.getByRole("status").filter({ hasText: "Set up encryption to play this track." });
    await notice.waitFor();
    await expectSeen(notice.getByRole("link", { name: "Set up encryption" }));
    await notice.getByRole("link", { name: "Set up encryption" }).click();
    await b.waitForPath("/encryption/");
  });
});
