// Benchmark (not a test): the page's first load and its route change in
// Debian's Chromium against the local backend, each against a blank export
// of the same Next.js and React measured in the same run (blank-export.ts):
// - the gzipped JavaScript loaded before the first render (requested before
//   the load event: the scripts the page hydrates with) and once idle;
// - the session checks of a cold load (its `profiles` username reads and
//   `user_keys` reads);
// - whether the library's tracks request leaves before the checks' last
//   answer;
// - the route change /home -> /tracks with 1,000 tracks, from the click on
//   the top bar's link to the end of the first frame that holds the list
//   (clickToFrame, read the same way on every side), against a static
//   anchor measured in the same run (bench-static-anchor.ts: the export's
//   own /tracks first screen, captured from it and swapped in with plain DOM
//   calls, under its CSS and fonts; same element count, same pixels), the
//   blank export as a reference line.
// Goals: JS before first render <= 1.3 x the blank export's, one session
// check per load, the tracks request before the checks end, the route
// change <= 1.5 x the static anchor's (median of five runs).
//
//   scripts/build-local-export
//   (cd ui && npm run bench:page-load)
import path from "node:path";
import type { AddressInfo } from "node:net";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { startBackend } from "../../backend/src/backend";
import { blankExport } from "./blank-export";
import { captureScreens, pixelsApart, staticAnchorPage } from "./bench-static-anchor";
import { SESSION_KEY, benchLibrary, launchChromium } from "./bench-world";
import { serveExport } from "./static-server";
import { BACKEND_PORT, BACKEND_URL, EXPORT_DIR, JWT_SECRET, PAGE_ORIGIN, PAGE_PORT, SITE_DOMAIN, SITE_PORT } from "./local-site";

const TRACKS = 1_000;
const LOADS = 3;
const CHANGES = 5;
const HOME_LINK = 'nav[aria-label="Pages"] a[data-link="home"]';
const TRACKS_LINK = 'nav[aria-label="Pages"] a[data-link="tracks"]';
const LIST_ROWS = '[aria-label="Track list"] [role="listitem"]';

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function newPage(browser: Browser, session: unknown | null): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  if (session) await context.addInitScript(([k, v]) => window.localStorage.setItem(k, v), [SESSION_KEY, JSON.stringify(session)] as const);
  // The script runner names the functions handed to the page with a helper
  // of its own; the page needs it too.
  await context.addInitScript("window.__name = (f) => f;");
  return context.newPage();
}

// Gzipped JavaScript of one cold load of `url`: before the load event and
// once the network has been idle.
async function coldJs(browser: Browser, url: string, session: unknown | null): Promise<{ before: number; idle: number }> {
  const page = await newPage(browser, session);
  const sizes = new Map<string, number>();
  const pending: Promise<void>[] = [];
  page.on("response", (r) => {
    if (r.request().resourceType() !== "script") return;
    pending.push(
      r.body().then(
        (body) => void sizes.set(r.url(), gzipSync(body).length),
        () => undefined,
      ),
    );
  });
  await page.goto(url, { waitUntil: "load" });
  await page.waitForLoadState("networkidle");
  await page.waitForTimeout(1_000);
  await page.waitForLoadState("networkidle");
  const entries = await page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming;
    return performance
      .getEntriesByType("resource")
      .filter((e) => (e as PerformanceResourceTiming).initiatorType === "script" || e.name.endsWith(".js"))
      .map((e) => ({ url: e.name, early: e.startTime < nav.loadEventStart }));
  });
  await Promise.all(pending);
  let before = 0;
  let idle = 0;
  for (const [u, size] of sizes) {
    idle += size;
    if (entries.find((e) => e.url === u)?.early) before += size;
  }
  await page.context().close();
  return { before, idle };
}

type Timing = { name: string; start: number; end: number; url: string };

// The backend requests of one cold load of `url`, with their times.
async function coldRequests(browser: Browser, url: string, session: unknown, ready: string): Promise<Timing[]> {
  const page = await newPage(browser, session);
  await page.goto(url);
  await page.waitForSelector(ready, { timeout: 60_000 });
  await page.waitForLoadState("networkidle");
  const timings = await page.evaluate((backend) => {
    return performance
      .getEntriesByType("resource")
      .filter((e) => e.name.startsWith(`${backend}/rest/v1/`))
      .map((e) => {
        const r = e as PerformanceResourceTiming;
        const u = new URL(r.name);
        return { name: u.pathname.slice("/rest/v1/".length), start: r.startTime, end: r.responseEnd, url: r.name };
      });
  }, BACKEND_URL);
  await page.context().close();
  return timings;
}

// Milliseconds from a click on `link` to the end of the first frame in
// which `path` is shown with at least `count` elements matching `done`. The
// DOM is read the same way for every side, at the start of each frame
// (requestAnimationFrame, where the frame's drawing begins) from the frame
// after the click on, so that a change made during the click and one made
// after it are both seen in the frame that draws them; the clock stops in
// the first task after that frame.
const clickToFrame = (page: Page, link: string, path: string, done: string, count: number) =>
  page.evaluate(
    ([link, path, done, count]) =>
      new Promise<number>((resolve) => {
        const start = performance.now();
        (document.querySelector(link) as HTMLElement).click();
        const check = () => {
          if (location.pathname === path && document.querySelectorAll(done).length >= count) setTimeout(() => resolve(performance.now() - start), 0);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    [link, path, done, count] as const,
  );

type Side = { name: string; page: Page; tracksDone: string; tracksCount: number; homeDone: string; times: number[] };

// A page at /tracks/ drawn, after which each change visits /home and comes
// back, so that both routes' code and data are at hand.
async function tracksPage(browser: Browser, origin: string, session: unknown | null, tracksDone: string, tracksCount: number): Promise<Page> {
  const page = await newPage(browser, session);
  await page.goto(`${origin}/tracks/`);
  await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel).length >= n, [tracksDone, tracksCount] as const, { timeout: 60_000 });
  await page.waitForLoadState("networkidle");
  return page;
}

// One route change /home -> /tracks of a side, in ms.
async function routeChange(side: Side): Promise<number> {
  await clickToFrame(side.page, HOME_LINK, "/home/", side.homeDone, 1);
  await side.page.waitForTimeout(200);
  const t = await clickToFrame(side.page, TRACKS_LINK, "/tracks/", side.tracksDone, side.tracksCount);
  await side.page.waitForTimeout(200);
  return t;
}

async function main() {
  const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const blankDir = blankExport(ui);
  const backend = await startBackend({ test: true, port: BACKEND_PORT, jwtSecret: JWT_SECRET, site: { port: SITE_PORT, domain: SITE_DOMAIN } });
  const pages = await serveExport(path.join(ui, EXPORT_DIR), PAGE_PORT);
  const blank = await serveExport(blankDir, 0);
  const blankOrigin = `http://127.0.0.1:${(blank.address() as AddressInfo).port}`;
  const browser = await launchChromium();
  try {
    const session = await benchLibrary(TRACKS);

    const pageJs = { before: [] as number[], idle: [] as number[] };
    const blankJs = { before: [] as number[], idle: [] as number[] };
    for (let i = 0; i < LOADS; i++) {
      const a = await coldJs(browser, `${blankOrigin}/home/`, null);
      const o = await coldJs(browser, `${PAGE_ORIGIN}/home/`, session);
      blankJs.before.push(a.before);
      blankJs.idle.push(a.idle);
      pageJs.before.push(o.before);
      pageJs.idle.push(o.idle);
    }

    const checks: { usernames: number; keys: number; lead: number }[] = [];
    for (let i = 0; i < LOADS; i++) {
      const t = await coldRequests(browser, `${PAGE_ORIGIN}/tracks/`, session, '[aria-label="Track list"] [role="listitem"]');
      const keys = t.filter((r) => r.name === "user_keys");
      const usernames = t.filter((r) => r.name === "profiles" && new URL(r.url).searchParams.get("select") === "username");
      const tracks = t.find((r) => r.name === "tracks");
      const lastKeyAnswer = Math.max(...keys.map((r) => r.end));
      checks.push({ usernames: usernames.length, keys: keys.length, lead: tracks ? lastKeyAnswer - tracks.start : Number.NaN });
    }

    // The three sides open at once and take turns, so that the machine's
    // moods fall on all of them alike.
    const ourPage = await tracksPage(browser, PAGE_ORIGIN, session, LIST_ROWS, 10);
    const screens = await captureScreens(ourPage, HOME_LINK, TRACKS_LINK, "main h1", LIST_ROWS, 10);
    const sides: Side[] = [
      { name: "page", page: ourPage, tracksDone: LIST_ROWS, tracksCount: 10, homeDone: "main h1", times: [] },
      { name: "static", page: await staticAnchorPage(browser, PAGE_ORIGIN, screens), tracksDone: LIST_ROWS, tracksCount: 10, homeDone: "main h1", times: [] },
      { name: "blank", page: await tracksPage(browser, blankOrigin, null, "h1", 1), tracksDone: "h1", tracksCount: 1, homeDone: "h1", times: [] },
    ];
    for (const side of sides) await routeChange(side); // a first visit of each, not counted
    for (let i = 0; i < CHANGES; i++) {
      for (let k = 0; k < sides.length; k++) {
        const side = sides[(i + k) % sides.length];
        side.times.push(await routeChange(side));
      }
    }
    const [ours, still, blankSide] = sides;
    // The anchor draws what the page draws: as many elements as the page's
    // first frame of /tracks, and the same pixels once both have settled.
    const anchorElements = await still.page.evaluate(() => document.body.querySelectorAll("*").length);
    const anchorChange = await still.page.evaluate(() => (window as unknown as { __anchorChange: string }).__anchorChange);
    await still.page.waitForTimeout(600);
    const apart = await pixelsApart(still.page, screens.shot, await still.page.screenshot());
    for (const side of sides) await side.page.context().close();

    const kib = (n: number) => `${(n / 1024).toFixed(1)} KiB`;
    const line = (label: string, a: string, b: string, ratio: string, goal: string) =>
      console.log(`${label.padEnd(46)}${a.padStart(12)}${b.padStart(12)}${ratio.padStart(8)}   ${goal}`);
    line("", "page", "anchor", "ratio", "goal");
    const jsBefore = median(pageJs.before) / median(blankJs.before);
    const jsIdle = median(pageJs.idle) / median(blankJs.idle);
    line("JS before first render (gzip), blank export", kib(median(pageJs.before)), kib(median(blankJs.before)), jsBefore.toFixed(2), `<= 1.3 (${jsBefore <= 1.3 ? "met" : "missed"})`);
    line("JS once idle (gzip), blank export", kib(median(pageJs.idle)), kib(median(blankJs.idle)), jsIdle.toFixed(2), "");
    const ratios = ours.times.map((t, i) => t / still.times[i]);
    const change = median(ratios);
    line("route change /home -> /tracks (ms), static", median(ours.times).toFixed(1), median(still.times).toFixed(1), change.toFixed(2), `<= 1.5, median of ${CHANGES} runs' ratios (${change <= 1.5 ? "met" : "missed"})`);
    line("route change /home -> /tracks (ms), blank", median(ours.times).toFixed(1), median(blankSide.times).toFixed(1), (median(ours.times) / median(blankSide.times)).toFixed(2), "(reference)");
    for (const side of sides) console.log(`  ${side.name.padEnd(7)} route changes (ms): ${side.times.map((t) => t.toFixed(1)).join(", ")}`);
    console.log(`  page / static per run: ${ratios.map((r) => r.toFixed(2)).join(", ")} (min ${Math.min(...ratios).toFixed(2)}, max ${Math.max(...ratios).toFixed(2)})`);
    console.log(
      `static anchor: ${anchorElements} elements, the page's first /tracks frame ${screens.elements} (${anchorElements === screens.elements ? "same" : "DIFFERENT"}); ` +
        `settled screenshots ${apart === 0 ? "the same pixels" : apart < 0 ? "of DIFFERENT sizes" : `${apart} pixels APART`}; its change: ${anchorChange}`,
    );
    const keys = Math.max(...checks.map((c) => c.keys));
    const usernames = Math.max(...checks.map((c) => c.usernames));
    console.log(`session checks per cold load: ${keys} user_keys and ${usernames} profiles username reads (goal 1 each: ${keys === 1 && usernames === 1 ? "met" : "missed"})`);
    const leads = checks.map((c) => c.lead);
    const early = leads.every((l) => l > 0);
    console.log(`tracks request before the checks' last answer: by ${leads.map((l) => l.toFixed(1)).join(", ")} ms (goal: before, ${early ? "met" : "missed"})`);
  } finally {
    await browser.close();
    await new Promise<void>((resolve) => pages.close(() => resolve()));
    await new Promise<void>((resolve) => blank.close(() => resolve()));
    await backend.close();
  }
}

void main().catch((e) => {
  console.error(e);
  process.exit(1);
});
