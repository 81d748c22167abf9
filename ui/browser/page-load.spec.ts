// A cold load of the library in Chromium against the local backend: the
// session checks run once, the top bar shows the username that the checks
// read, and the list's request leaves while the checks still run; the page
// links' highlight follows the current link.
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

describe("the page links' highlight", () => {
  // The highlight's box against the current link's, once its slide is over.
  const placement = () =>
    b.page.evaluate(async () => {
      const nav = document.querySelector('nav[aria-label="Pages"]') as HTMLElement;
      await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => undefined)));
      const link = nav.querySelector('[aria-current="page"]') as HTMLElement | null;
      const mark = nav.querySelector("span[aria-hidden]") as HTMLElement | null;
      const box = (el: HTMLElement | null) => {
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { left: r.left, width: r.width };
      };
      return { current: link?.dataset.link ?? null, link: box(link), mark: box(mark) };
    });

  // How far the highlight is from the current link's box; it slides there
  // over 200 ms, so each place is read once it has come to rest.
  const gap = (s: Awaited<ReturnType<typeof placement>>) =>
    s.link && s.mark ? Math.max(Math.abs(s.mark.left - s.link.left), Math.abs(s.mark.width - s.link.width)) : Infinity;
  const settled = async () => {
    await expect.poll(async () => gap(await placement()), { timeout: 5_000 }).toBeLessThanOrEqual(1);
    return placement();
  };

  it("stands under the current link after a load, route changes, the links' text growing and the window narrowing and widening", async () => {
    const { user, session } = await account("alice");
    await seedTrack(user.id, { title: "Morning" });
    await b.open("/tracks/", session);
    await b.page.getByRole("listitem", { name: "Morning" }).waitFor({ timeout: 30_000 });

    const seen = [await settled()];
    // Wider link texts, as when the page's font arrives after the first
    // frame: the links move with no route change.
    await b.page.addStyleTag({ content: 'nav[aria-label="Pages"] a { letter-spacing: 3px; }' });
    seen.push(await settled());
    await b.page.locator('nav[aria-label="Pages"] a[data-link="home"]').click();
    await b.page.waitForURL("**/home/");
    seen.push(await settled());
    // Below the links' breakpoint the links are not shown; back above it
    // they are laid out anew.
    await b.page.setViewportSize({ width: 500, height: 800 });
    await b.page.waitForFunction(() => (document.querySelector('nav[aria-label="Pages"]') as HTMLElement).offsetWidth === 0);
    await b.page.setViewportSize({ width: 1280, height: 820 });
    await b.page.locator('nav[aria-label="Pages"] a[data-link="tracks"]').click();
    await b.page.waitForURL("**/tracks/");
    seen.push(await settled());

    expect(seen.map((s) => s.current)).toEqual(["tracks", "tracks", "home", "tracks"]);
    expect(seen[1].link!.width).toBeGreaterThan(seen[0].link!.width);
    // The highlight is placed in whole pixels (offsetLeft, offsetWidth).
    for (const s of seen) {
      expect(s.link?.width ?? 0).toBeGreaterThan(0);
      expect(s.mark).not.toBeNull();
      expect(Math.abs(s.mark!.left - s.link!.left)).toBeLessThanOrEqual(1);
      expect(Math.abs(s.mark!.width - s.link!.width)).toBeLessThanOrEqual(1);
    }
  });
});
