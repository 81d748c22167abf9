// The account settings in Chromium against the local backend: each card's
// success and error texts, the authenticator enrolled with a code computed
// from its secret, disabling that reports a failed removal, the password
// check that keeps a second-factor session, the photo cropped to a JPEG of
// 500 by 500, and the deletion that ends signed out.
import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { BACKEND_URL } from "./local-site";
import { createUser, SESSION_KEY, sessionOf, sql, useBrowser } from "./harness";
import { expectSeen } from "./seen";
import { base32Decode, totpCode } from "./totp";
import { ANON_KEY } from "./player-fixture";

const b = useBrowser();
const PASSWORD = "correct horse battery";
const SECRET = "JBSWY3DPEHPK3PXP";
const DAY = 86_400_000;

async function settings(opts: { username?: string; totp?: number } = {}) {
  const user = await createUser({ email: "alice@example.com", username: opts.username ?? "alice" });
  for (let i = 0; i < (opts.totp ?? 0); i++) {
    await sql(`insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, $2, 'totp', 'verified', $3)`, [
      user.id,
      `Authenticator ${i}`,
      SECRET,
    ]);
  }
  const page = await b.open("/settings/", await sessionOf(user.id, opts.totp ? "aal2" : "aal1"));
  await page.getByRole("heading", { name: "Account settings" }).waitFor();
  await page.getByRole("region", { name: "Account", exact: true }).waitFor();
  return { user, page };
}

const card = (page: Page, name: string) => page.getByRole("region", { name, exact: true });
const profileRow = async (id: string) => (await sql<Record<string, unknown>>(`select * from public.profiles where id = $1`, [id]))[0];

// Answers every browser dialog in turn: true accepts, a text answers a prompt.
function answerDialogs(page: Page, answers: (boolean | string)[]): string[] {
  const seen: string[] = [];
  page.on("dialog", (d) => {
    seen.push(d.message());
    const a = answers.shift();
    if (a === false || a === undefined) void d.dismiss();
    else void d.accept(typeof a === "string" ? a : undefined);
  });
  return seen;
}

// The session the page keeps, decoded: its level of assurance.
async function storedAal(page: Page): Promise<string> {
  return page.evaluate((key) => {
    const s = JSON.parse(localStorage.getItem(key) ?? "null") as { access_token: string } | null;
    if (!s) return "none";
    return JSON.parse(atob(s.access_token.split(".")[1].replace(/-/g, "+").replace(/_/g, "/"))).aal as string;
  }, SESSION_KEY);
}

describe("the profile and username cards", () => {
  it("saves the display name and bio, trimmed", async () => {
    const { user, page } = await settings();
    const c = card(page, "Profile");
    await c.getByLabel("Display name").fill("  Alice A  ");
    await c.getByLabel("Bio").fill("Plays the cello.");
    await c.getByText("16/200").waitFor();
    await c.getByRole("button", { name: "Save profile" }).click();
    await c.getByText("Profile saved.").waitFor();
    expect(await profileRow(user.id)).toMatchObject({ display_name: "Alice A", bio: "Plays the cello.", username: "alice" });
  });

  it("checks a new name as it is typed and saves it", async () => {
    await createUser({ email: "bob@example.com", username: "bobby" });
    const { user, page } = await settings();
    const lookups: string[] = [];
    page.on("request", (r) => {
      if (r.url().includes("/api/username?")) lookups.push(new URL(r.url()).searchParams.get("u") ?? "");
    });
    const c = card(page, "Username");
    await c.getByText("Can be changed once every 30 days.").waitFor();
    await c.getByRole("button", { name: "Change" }).click();
    const input = c.getByLabel("New username");
    await input.fill("ab");
    await c.getByText("Letters, numbers, underscores — 4–20 characters.").waitFor();
    await input.fill("alice");
    await input.fill("bobby");
    await c.getByText("That username is taken.").waitFor();
    await input.fill("ali ce!_2");
    await c.getByText("@alice_2 is available.").waitFor();
    // Neither the invalid name nor the current one was looked up.
    expect(lookups).toEqual(["bobby", "alice_2"]);
    await c.getByRole("button", { name: "Save username" }).click();
    await c.getByText("Username updated.").waitFor();
    expect((await profileRow(user.id)).username).toBe("alice_2");
  });

  it.each([
    ["29 days and 1 hour ago", 29 * DAY + 3_600_000, "Available in 1d"],
    ["30 days ago", 30 * DAY + 60_000, null],
  ])("a username changed %s", async (_what, ago, shown) => {
    const { user } = await settings();
    await sql(`update public.profiles set username_changed_at = $2 where id = $1`, [user.id, new Date(Date.now() - ago)]);
    const page = await b.open("/settings/");
    const c = card(page, "Username");
    await c.waitFor();
    if (shown) {
      await c.getByText(shown).waitFor();
      expect(await c.getByRole("button", { name: "Change" }).count()).toBe(0);
    } else {
      await c.getByRole("button", { name: "Change" }).waitFor();
    }
  });
});

describe("the password card", () => {
  it("refuses a short password before any request and a wrong current password, then changes it", async () => {
    const { user, page } = await settings();
    const tokenRequests: string[] = [];
    page.on("request", (r) => {
      if (r.url().startsWith(`${BACKEND_URL}/auth/v1/token`)) tokenRequests.push(r.url());
    });
    const c = card(page, "Password");
    await c.getByText("Last changed: Never").waitFor();
    await c.getByRole("button", { name: "Change" }).click();
    await c.getByPlaceholder("Current password").fill(PASSWORD);
    await c.getByPlaceholder("8+ characters").fill("1234567");
    await c.getByPlaceholder("Repeat new password").fill("1234567");
    await c.getByRole("button", { name: "Update password" }).click();
    await c.getByText("New password must be at least 8 characters.").waitFor();
    expect(tokenRequests).toEqual([]);

    await c.getByPlaceholder("Current password").fill("not my password");
    await c.getByPlaceholder("8+ characters").fill("a much newer one");
    await c.getByPlaceholder("Repeat new password").fill("a much newer one");
    await c.getByRole("button", { name: "Update password" }).click();
    await c.getByText("Current password is incorrect.").waitFor();

    await c.getByPlaceholder("Current password").fill(PASSWORD);
    await c.getByRole("button", { name: "Update password" }).click();
    await c.getByText("Password updated.").waitFor();
    await page.waitForFunction(() => !document.body.innerText.includes("Last changed: Never"));
    expect((await profileRow(user.id)).password_changed_at).not.toBeNull();
    // The new password signs in; the old one no longer does.
    const signIn = (password: string) =>
      fetch(`${BACKEND_URL}/auth/v1/token?grant_type=password`, {
        method: "POST",
        headers: { "Content-Type": "application/json", apikey: ANON_KEY },
        body: JSON.stringify({ email: "alice@example.com", password }),
      }).then((r) => r.status);
    expect(await signIn("a much newer one")).toBe(200);
    expect(await signIn(PASSWORD)).toBe(400);
  });

  it("its close two seconds after a change leaves the username editor opened meanwhile, with what was typed", async () => {
    // The page's clock is Playwright's, so the two seconds pass when the test says.
    await b.page.clock.install();
    const { page } = await settings();
    const password = card(page, "Password");
    await password.getByRole("button", { name: "Change" }).click();
    await password.getByPlaceholder("Current password").fill(PASSWORD);
    await password.getByPlaceholder("8+ characters").fill("a much newer one");
    await password.getByPlaceholder("Repeat new password").fill("a much newer one");
    await password.getByRole("button", { name: "Update password" }).click();
    await password.getByText("Password updated.").waitFor();

    const username = card(page, "Username");
    await username.getByRole("button", { name: "Change" }).click();
    await username.getByLabel("New username").fill("bobby");
    await page.clock.runFor(3_000);
    // The name's check answers only after the editors' timers have run and
    // been drawn; the editor is still there to show it.
    await expectSeen(username.getByText("@bobby is available."));
    expect(await username.getByLabel("New username").inputValue()).toBe("bobby");
    expect(await password.getByRole("button", { name: "Update password" }).count()).toBe(0);
  });

  it("with an authenticator, the session stays at the second level and the change goes through", async () => {
    const { page } = await settings({ totp: 1 });
    expect(await storedAal(page)).toBe("aal2");
    const c = card(page, "Password");
    await c.getByRole("button", { name: "Change" }).click();
    await c.getByPlaceholder("Current password").fill(PASSWORD);
    await c.getByPlaceholder("8+ characters").fill("a much newer one");
    await c.getByPlaceholder("Repeat new password").fill("a much newer one");
    await c.getByRole("button", { name: "Update password" }).click();
    await c.getByText("Password updated.").waitFor();
    expect(await storedAal(page)).toBe("aal2");
    // A new start does not ask for the code again.
    await page.reload();
    await card(page, "Password").waitFor();
    expect(await page.evaluate(() => location.pathname)).toBe("/settings/");
  });
});

describe("the two-factor card", () => {
  it("enrols an authenticator with a code computed from the shown secret", async () => {
    const { user, page } = await settings();
    const c = card(page, "Two-factor authentication");
    await c.getByText("Disabled").waitFor();
    // An enrolment cancelled first does not stand in the way of the next.
    await c.getByRole("button", { name: "Enable 2FA" }).click();
    await c.getByRole("button", { name: "Cancel" }).click();
    await c.getByRole("button", { name: "Enable 2FA" }).click();
    await c.getByAltText("QR code").waitFor();
    const grouped = await c.getByTestId("totp-secret").innerText();
    expect(grouped).toMatch(/^([A-Z2-7]{4} )*[A-Z2-7]{1,4}$/);
    const secret = grouped.replace(/ /g, "");

    const right = totpCode(base32Decode(secret), Date.now() / 1000);
    await c.getByPlaceholder("000000").fill(right === "000000" ? "111111" : "000000");
    await c.getByRole("button", { name: "Confirm" }).click();
    const wrong = c.getByText("Incorrect code. Check your app and try again.");
    await wrong.waitFor();
    // Where the user looks, under the code just typed: in the window as it
    // stands (1280 by 720), without scrolling to it, and on top.
    const box = (await wrong.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(page.viewportSize()!.height);
    await expectSeen(wrong);

    await c.getByPlaceholder("000000").fill(totpCode(base32Decode(secret), Date.now() / 1000));
    await c.getByRole("button", { name: "Confirm" }).click();
    await c.getByText("Enabled").waitFor();
    await c.getByRole("button", { name: "Disable 2FA" }).waitFor();
    expect(await sql(`select status from auth.mfa_factors where user_id = $1`, [user.id])).toEqual([{ status: "verified" }]);
    expect(await storedAal(page)).toBe("aal2");
  });

  it.each([["500"], ["reset"]])("a failed listing (%s) offers no decision until the factors are known", async (mode) => {
    // The card lists the factors through the signed-in user's record.
    const user = `${BACKEND_URL}/auth/v1/user`;
    await b.context.route(user, (route) =>
      mode === "reset" ? route.abort("connectionreset") : route.fulfill({ status: 500, contentType: "text/plain", body: "Internal Server Error" }),
    );
    const { page } = await settings({ totp: 1 });
    const c = card(page, "Two-factor authentication");
    await expectSeen(c.getByText("Couldn't load your two-factor settings. Check your connection and try again.", { exact: true }));
    for (const text of ["Enabled", "Disabled", "{}"]) expect([text, await c.getByText(text, { exact: true }).count()]).toEqual([text, 0]);
    for (const name of ["Enable 2FA", "Disable 2FA"]) expect([name, await c.getByRole("button", { name }).count()]).toEqual([name, 0]);

    await b.context.unroute(user);
    await c.getByRole("button", { name: "Try again" }).click();
    await c.getByText("Enabled", { exact: true }).waitFor();
    await c.getByRole("button", { name: "Disable 2FA" }).waitFor();
    expect(await c.getByText("Couldn't load your two-factor settings. Check your connection and try again.").count()).toBe(0);
  });

  it("disabling shows Disabled only when every authenticator was removed", async () => {
    const { user, page } = await settings({ totp: 2 });
    const ids = (await sql<{ id: string }>(`select id from auth.mfa_factors where user_id = $1 order by created_at, id`, [user.id])).map((r) => r.id);
    const c = card(page, "Two-factor authentication");
    await c.getByText("Enabled").waitFor();
    const dialogs = answerDialogs(page, [true, true]);
    // The backend refuses to remove the second one this time.
    let refuse = true;
    await page.route(`${BACKEND_URL}/auth/v1/factors/*`, async (route) => {
      if (refuse && route.request().method() === "DELETE" && route.request().url().endsWith(ids[1])) {
        await route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ code: 500, msg: "Internal error" }) });
      } else {
        await route.continue();
      }
    });
    await c.getByRole("button", { name: "Disable 2FA" }).click();
    await c.getByText("Couldn't disable two-factor authentication. Please try again.").waitFor();
    await c.getByText("Enabled").waitFor();
    expect(dialogs).toEqual(["Disable two-factor authentication? Your account will be less secure."]);
    expect((await sql<{ id: string }>(`select id from auth.mfa_factors where user_id = $1`, [user.id])).map((r) => r.id)).toEqual([ids[1]]);

    refuse = false;
    await c.getByRole("button", { name: "Disable 2FA" }).click();
    await c.getByText("Disabled").waitFor();
    expect(await sql(`select id from auth.mfa_factors where user_id = $1`, [user.id])).toEqual([]);
  });
});

describe("the privacy and featured-track cards", () => {
  it.each([
    ["the featured track's read answers 500", "profiles", "500"],
    ["the track list's read is cut off", "tracks", "aborted"],
  ])("%s: the card says it could not load, and offers no choice over the stored one", async (_what, table, how) => {
    const user = await createUser({ email: "alice@example.com", username: "alice" });
    const [track] = await sql<{ id: string }>(
      `insert into public.tracks (user_id, title, artist, file_size, storage_path, created_at) values ($1::uuid, 'Plain', 'Ana', 1, $1::text || '/b.mp3', now()) returning id`,
      [user.id],
    );
    await sql(`update public.profiles set featured_track_id = $2 where id = $1`, [user.id, track.id]);
    const reads = (url: URL) =>
      url.pathname.endsWith(`/rest/v1/${table}`) && (url.searchParams.get("select") ?? "").startsWith(table === "profiles" ? "featured_track_id" : "id,title");
    await b.page.route(reads, (route: Route) => {
      if (route.request().method() === "OPTIONS") return route.continue();
      if (how === "aborted") return route.abort("connectionaborted");
      return route.fulfill({ status: 500, contentType: "application/json", headers: { "access-control-allow-origin": "*" }, body: '{"message":"down"}' });
    });
    const page = await b.open("/settings/", await sessionOf(user.id));
    const c = card(page, "Featured track");
    await expectSeen(c.getByText("Couldn't load your featured track. Check your connection and try again."));
    expect(await c.getByRole("combobox").count()).toBe(0);
    expect(await c.getByText("None").count()).toBe(0);
    expect((await profileRow(user.id)).featured_track_id).toBe(track.id);
  });

  it("a switch is saved at once, and put back with the error when the site refuses", async () => {
    const { user, page } = await settings();
    const c = card(page, "Privacy");
    const pub = c.getByRole("switch", { name: "Public profile" });
    await page.waitForFunction(() => document.querySelectorAll("[role=switch]").length === 4 && !document.querySelector("[role=switch]:disabled"));
    await pub.click();
    await page.waitForFunction(() => document.querySelector("[role=switch][aria-label='Public profile']")?.getAttribute("aria-checked") === "true");
    await expect.poll(async () => (await profileRow(user.id)).is_public).toBe(true);

    await page.route("**/api/profile/privacy", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"down"}' }));
    const hours = c.getByRole("switch", { name: "Show hours listened" });
    await hours.click();
    await c.getByText("Couldn't save. Please try again.").waitFor();
    expect(await hours.getAttribute("aria-checked")).toBe("false");
    expect((await profileRow(user.id)).show_hours).toBe(false);
  });

  it("an encrypted track without a web copy cannot be featured; a plain one can", async () => {
    const { user } = await settings();
    const [sealed, plain] = (
      await sql<{ id: string }>(
        `insert into public.tracks (user_id, title, artist, file_size, storage_path, encryption_version, created_at)
         values ($1::uuid, 'Sealed', null, 1, $1::text || '/a.svxe', 1, now()), ($1::uuid, 'Plain', 'Ana', 1, $1::text || '/b.mp3', null, now() - interval '1 day')
         returning id`,
        [user.id],
      )
    ).map((r) => r.id);
    const page = await b.open("/settings/");
    const c = card(page, "Featured track");
    const select = c.getByLabel("Featured track");
    await select.locator("option", { hasText: "Plain — Ana" }).waitFor({ state: "attached" });
    expect(await select.locator("option").allInnerTexts()).toEqual(["None", "Sealed (encrypted)", "Plain — Ana"]);
    await select.selectOption(sealed);
    await c.getByText("Encrypted tracks can't be featured. Enable web playback first to feature this track.").waitFor();
    expect((await profileRow(user.id)).featured_track_id).toBeNull();
    await select.selectOption(plain);
    await c.getByText("Featured on your profile.").waitFor();
    expect((await profileRow(user.id)).featured_track_id).toBe(plain);
    await select.selectOption("");
    await c.getByText("Featured track removed.").waitFor();
    expect((await profileRow(user.id)).featured_track_id).toBeNull();
  });
});

// The JPEG's frame size, read from its start-of-frame segment.
function jpegSize(bytes: Buffer): { width: number; height: number } {
  expect([bytes[0], bytes[1]]).toEqual([0xff, 0xd8]);
  let i = 2;
  while (i < bytes.length) {
    const marker = bytes[i + 1];
    const length = bytes.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    i += 2 + length;
  }
  throw new Error("no frame header");
}

describe("the synced-folders card", () => {
  it("for an account without a key, says its imports are stored unencrypted", async () => {
    const { page } = await settings();
    const line = page.getByTestId("synced-folders-line");
    await line.getByText("Encryption isn't set up on this computer, so it's stored unencrypted.", { exact: false }).waitFor();
    await expectSeen(line);
    expect(await line.textContent()).not.toContain("encrypted automatically");
    // Setting a key up needs the desktop program: no way there from a browser.
    expect(await line.getByRole("link").count()).toBe(0);
  });
});

describe("the profile photo", () => {
  it("refuses a picture over 20 MiB, crops another to a 500 by 500 JPEG and removes it", async () => {
    const { user, page } = await settings();
    const c = card(page, "Account");
    await c.getByText("Click to upload · JPG, PNG, WebP · max 20 MB").waitFor();
    const file = c.getByTestId("avatar-file");
    // 20 MiB cross the driver's pipe as base64: slow on a loaded machine.
    await file.setInputFiles({ name: "big.png", mimeType: "image/png", buffer: Buffer.alloc(20_971_521) }, { timeout: 120_000 });
    await c.getByText("Image is too large.").waitFor();
    expect(await page.getByRole("dialog", { name: "Crop photo" }).count()).toBe(0);

    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="500"><rect width="500" height="500" fill="red"/><rect x="500" width="500" height="500" fill="blue"/></svg>`;
    await file.setInputFiles({ name: "wide.svg", mimeType: "image/svg+xml", buffer: Buffer.from(svg) });
    const dialog = page.getByRole("dialog", { name: "Crop photo" });
    await dialog.getByText("Drag to reposition · pinch or scroll to zoom").waitFor();
    await page.waitForFunction(() => (document.querySelector("[role=dialog] button:last-of-type") as HTMLButtonElement | null)?.disabled === false);
    await dialog.getByRole("button", { name: "Use photo" }).click();
    await dialog.waitFor({ state: "detached" });
    const path = (await profileRow(user.id)).avatar_path as string;
    expect(path.startsWith(`${user.id}/`)).toBe(true);
    const jpeg = Buffer.from(await (await fetch(`${BACKEND_URL}/storage/v1/object/public/avatars/${path}`)).arrayBuffer());
    expect(jpegSize(jpeg)).toEqual({ width: 500, height: 500 });

    const dialogs = answerDialogs(page, [true]);
    await c.getByRole("button", { name: "Remove photo" }).click();
    await c.getByText("A", { exact: true }).waitFor();
    expect(dialogs).toEqual(["Remove your profile photo?"]);
    expect((await profileRow(user.id)).avatar_path).toBeNull();
  }, 240_000);
});

describe("signing out and deleting the account", () => {
  it("a wrong answer at the prompt stops silently; \"delete\" removes the account and ends signed out on /sign-in", async () => {
    const { user, page } = await settings();
    const c = card(page, "Delete account");
    const dialogs = answerDialogs(page, [true, true, "Delete", true, true, "delete"]);
    await c.getByRole("button", { name: "Delete account" }).click();
    await expect.poll(() => dialogs.length).toBe(3);
    expect(await sql(`select 1 from auth.users where id = $1`, [user.id])).toHaveLength(1);
    expect(dialogs).toEqual([
      "Delete your account? This permanently removes all your tracks, playlists, and share links. This cannot be undone.",
      'Are you absolutely sure? Type "delete" in the next prompt.',
      'Type "delete" to confirm:',
    ]);

    await c.getByRole("button", { name: "Delete account" }).click();
    await b.waitForPath("/sign-in/");
    expect(await sql(`select 1 from auth.users where id = $1`, [user.id])).toEqual([]);
    expect(await page.evaluate((key) => localStorage.getItem(key), SESSION_KEY)).toBeNull();
    // Still signed out after a new start.
    await page.reload();
    await b.waitForPath("/sign-in/");
  });

  it("a refused deletion alerts and keeps the user signed in", async () => {
    const { page } = await settings();
    await page.route("**/api/settings/delete-account", (route) => route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"no"}' }));
    const dialogs = answerDialogs(page, [true, true, "delete", true]);
    await card(page, "Delete account").getByRole("button", { name: "Delete account" }).click();
    await expect.poll(() => dialogs.at(-1)).toBe("Delete failed. Please try again.");
    await card(page, "Delete account").getByRole("button", { name: "Delete account" }).waitFor();
    expect(await page.evaluate(() => location.pathname)).toBe("/settings/");
  });

  it("signing out lands on /sign-in", async () => {
    const { page } = await settings();
    await card(page, "Sign out").getByRole("button", { name: "Sign out" }).click();
    await b.waitForPath("/sign-in/");
    expect(await page.evaluate((key) => localStorage.getItem(key), SESSION_KEY)).toBeNull();
  });
});
