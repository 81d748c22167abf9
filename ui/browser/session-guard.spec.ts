// The session guard in Chromium against the local backend: where a seeded
// user lands in each state, sign-out, a route pushed while a check runs,
// and the theme kept across a reload.
import { describe, expect, it } from "vitest";
import { createUser, SESSION_KEY, sessionOf, siteCall, sql, useBrowser } from "./harness";

const b = useBrowser();

async function seeded(state: { username?: string | null; keyRow?: boolean; totp?: boolean } = {}) {
  const user = await createUser({ email: "alice@example.com", username: state.username === null ? undefined : (state.username ?? "alice") });
  if (state.keyRow) {
    await sql(
      `insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key)
       values ($1, gen_random_uuid(), 1, 'cHVi', 'c2FsdA==', 'd3JhcA==')`,
      [user.id],
    );
  }
  if (state.totp) {
    await sql(`insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, 'Authenticator', 'totp', 'verified', 'JBSWY3DPEHPK3PXP')`, [user.id]);
  }
  return user;
}

describe("where the guard leads", () => {
  it.each([
    ["a user with nothing pending, on /", {}, "/", "/home/"],
    ["a user with nothing pending, on /sign-in", {}, "/sign-in/", "/home/"],
    ["a verified second factor at password level", { totp: true }, "/tracks/", "/sign-in/mfa/"],
    ["no username", { username: null }, "/tracks/", "/setup-username/"],
    ["an account key that this browser does not hold", { keyRow: true }, "/tracks/", "/encryption/?mode=restore"],
  ])("%s", async (_name, state, from, to) => {
    const user = await seeded(state);
    await b.open(from, await sessionOf(user.id));
    await b.waitForPath(to);
  });

  it("without a session: pages go to /sign-in, the sign-in routes render", async () => {
    await b.open("/home/");
    await b.waitForPath("/sign-in/");
    await b.open("/sign-up/check-email/");
    await b.page.getByRole("heading", { name: "Check your email" }).waitFor();
    expect(await b.page.evaluate(() => location.pathname)).toBe("/sign-up/check-email/");
  });

  it("a password-level session of an account with a verified factor goes to /sign-in/mfa, and nothing of the account loads", async () => {
    const user = await seeded({ totp: true, keyRow: true });
    await sql(`update public.profiles set display_name = 'Alice Hidden' where id = $1`, [user.id]);
    await sql(`insert into public.tracks (user_id, title, file_size, storage_path) values ($1::uuid, 'Hidden Song', 10, $1::text || '/h.mp3')`, [user.id]);
    await sql(`insert into public.notifications (user_id, type, title) values ($1, 'info', 'Hidden Note')`, [user.id]);
    // Every answer of the backend's tables, storage and the site on the way.
    const answers: Promise<string>[] = [];
    b.page.on("response", (r) => {
      const path = new URL(r.url()).pathname;
      if (/^\/(rest|storage)\/v1\/|^\/api\//.test(path)) answers.push(r.text().then((t) => `${r.status()} ${path} ${t}`, () => ""));
    });
    const session = await sessionOf(user.id);
    await b.open("/tracks/", session);
    await b.waitForPath("/sign-in/mfa/");
    await b.page.getByRole("heading", { name: "Two-factor authentication" }).waitFor();
    await b.page.getByLabel("Authenticator code").waitFor();
    for (const text of ["Hidden Song", "Hidden Note", "Alice Hidden"]) expect(await b.page.getByText(text).count()).toBe(0);
    for (const a of await Promise.all(answers)) expect(a).not.toMatch(/Hidden|h\.mp3|user_keys|"key_id"/);
    // Asked directly, the site answers that session nothing either.
    const profile = await siteCall(session, "GET", "/api/profile");
    expect([profile.status, profile.body.error]).toEqual([403, "Finish signing in with your second factor first."]);
  });

  it("the second-factor page itself renders while the factor is pending", async () => {
    const user = await seeded({ totp: true });
    await b.open("/sign-in/mfa/", await sessionOf(user.id));
    await b.page.getByRole("heading", { name: "Two-factor authentication" }).waitFor();
    expect(await b.page.evaluate(() => location.pathname)).toBe("/sign-in/mfa/");
  });
});

describe("signing out", () => {
  it("fires sonvex:signed-out once and lands on /sign-in", async () => {
    const user = await seeded();
    await b.open("/tracks/", await sessionOf(user.id));
    await b.page.getByRole("heading", { name: "My tracks" }).waitFor();
    await b.page.evaluate((key) => {
      const w = window as unknown as { signedOut: number };
      w.signedOut = 0;
      window.addEventListener("sonvex:signed-out", () => w.signedOut++);
      // Signed out in another window of the app: the client hears it on
      // its broadcast channel, as it hears every sign-out of a sibling.
      localStorage.removeItem(key);
      new BroadcastChannel(key).postMessage({ event: "SIGNED_OUT", session: null });
    }, SESSION_KEY);
    await b.waitForPath("/sign-in/");
    await b.page.getByRole("heading", { name: "Sign in" }).waitFor();
    expect(await b.page.evaluate(() => (window as unknown as { signedOut: number }).signedOut)).toBe(1);
  });
});

describe("a route pushed while a check runs", () => {
  it("is kept: the older check for / does not take the user to /home", async () => {
    const user = await seeded();
    // Hold the start-up check's profile read until the deep link is in.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let first = true;
    await b.context.route("**/rest/v1/profiles**", async (route) => {
      if (first) {
        first = false;
        await held;
      }
      await route.continue();
    });
    // Each check reads the key row last, just before it shows or redirects.
    let keyReads = 0;
    b.page.on("requestfinished", (r) => {
      if (r.url().includes("/rest/v1/user_keys")) keyReads++;
    });
    await b.open("/", await sessionOf(user.id));
    await b.page.waitForFunction(() => document.readyState === "complete");
    // A deep link arrives while the start-up check waits for the profile.
    await b.page.evaluate(() => history.pushState(null, "", "/playlist/?id=p1"));
    release();
    await expect.poll(() => keyReads, { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    await b.page.waitForLoadState("networkidle");
    expect(await b.page.evaluate(() => location.pathname + location.search)).toBe("/playlist/?id=p1");
  });
});

describe("the theme", () => {
  it("is applied again after a reload", async () => {
    await b.open("/sign-in/");
    await b.page.evaluate(() => localStorage.setItem("sonvex-theme", "blue"));
    await b.page.reload();
    await b.page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "blue");
    expect(await b.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--default-cover-bg"))).toContain(
      "rgb(23,41,92)",
    );
  });
});
