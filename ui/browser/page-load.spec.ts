// A cold load of the library in Chromium against the local backend: the
// session checks run once, the top bar shows the username that the checks
// read, and the list's request leaves while the checks still run.
import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";
import { account, seedTrack } from "./library-fixture";
import { BACKEND_URL } from "./local-site";

const b = useBrowser();

describe("a cold load of /tracks", () => {
  it("checks the session once, reuses its username in the top bar and asks for the tracks before the checks end", async () => {
    const { user, session } = await account("alice");
    await seedTrack(user.id, { title: "Morning" });

    const seen: string[] = [];
    b.page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.origin === BACKEND_URL && url.pathname.startsWith("/rest/v1/")) seen.push(`${r.method()} ${url.pathname.slice("/rest/v1/".length)}`);
    });
    // The key row is the checks' last read: it is held until the list's
    // request has left (or for long enough that it never would).
    let tracksWhileHeld = false;
    await b.context.route(`${BACKEND_URL}/rest/v1/user_keys?*`, async (route) => {
      const deadline = Date.now() + 15_000;
      while (!seen.includes("GET tracks") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
      tracksWhileHeld = seen.includes("GET tracks");
      await route.continue();
    });

    await b.open("/tracks/", session);
    await b.page.getByRole("listitem", { name: "Morning" }).waitFor({ timeout: 30_000 });
    const account_ = b.page.getByRole("link", { name: "@alice" });
    await account_.waitFor({ state: "visible", timeout: 30_000 });
    await b.page.waitForLoadState("networkidle");

    const count = (what: string) => seen.filter((s) => s === what).length;
    expect({ tracksWhileHeld, profiles: count("GET profiles"), user_keys: count("GET user_keys"), tracks: count("GET tracks") }).toEqual({
      tracksWhileHeld: true,
      profiles: 1,
      user_keys: 1,
      tracks: 1,
    });
  });
});
