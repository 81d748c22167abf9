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
//   the top bar's link to the first frame with the list drawn.
// Goals: JS before first render <= 1.3 x the blank export's, one session
// check per load, the tracks request before the checks end, the route
// change <= 2 x the blank export's.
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
import { SESSION_KEY, benchLibrary, launchChromium } from "./bench-world";
import { serveExport } from "./static-server";
import { BACKEND_PORT, BACKEND_URL, EXPORT_DIR, JWT_SECRET, PAGE_ORIGIN, PAGE_PORT, SITE_DOMAIN, SITE_PORT } from "./local-site";

const TRACKS = 1_000;
const LOADS = 3;
const CHANGES = 7;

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

// Milliseconds from a click on `link` to the first frame after `done`
// matches at least `count` elements on `path`.
const clickToFrame = (page: Page, link: string, path: string, done: string, count: number) =>
  page.evaluate(
    ([link, path, done, count]) =>
      new Promise<number>((resolve) => {
        const start = performance.now();
        (document.querySelector(link) as HTMLElement).click();
        const check = () => {
          if (location.pathname === path && document.querySelectorAll(done).length >= count) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
          else requestAnimationFrame(check);
        };
        check();
      }),
    [link, path, done, count] as const,
  );

// Median route change /home -> /tracks, after one visit of each, so that
// both routes' code and data are at hand.
async function routeChange(browser: Browser, origin: string, session: unknown | null, tracksDone: string, tracksCount: number, homeDone: string): Promise<number> {
  const page = await newPage(browser, session);
  await page.goto(`${origin}/tracks/`);
  await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel).length >= n, [tracksDone, tracksCount] as const, { timeout: 60_000 });
  await page.waitForLoadState("networkidle");
  const times: number[] = [];
  for (let i = 0; i < CHANGES; i++) {
    await clickToFrame(page, 'nav[aria-label="Pages"] a[data-link="home"]', "/home/", homeDone, 1);
    await page.waitForTimeout(200);
    times.push(await clickToFrame(page, 'nav[aria-label="Pages"] a[data-link="tracks"]', "/tracks/", tracksDone, tracksCount));
    await page.waitForTimeout(200);
  }
  await page.context().close();
  return median(times);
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

    const ours = { before: [] as number[], idle: [] as number[] };
    const anchor = { before: [] as number[], idle: [] as number[] };
    for (let i = 0; i < LOADS; i++) {
      const a = await coldJs(browser, `${blankOrigin}/home/`, null);
      const o = await coldJs(browser, `${PAGE_ORIGIN}/home/`, session);
      anchor.before.push(a.before);
      anchor.idle.push(a.idle);
      ours.before.push(o.before);
      ours.idle.push(o.idle);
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

    const blankChange = await routeChange(browser, blankOrigin, null, "h1", 1, "h1");
    const ourChange = await routeChange(browser, PAGE_ORIGIN, session, '[aria-label="Track list"] [role="listitem"]', 10, "main h1");

    const kib = (n: number) => `${(n / 1024).toFixed(1)} KiB`;
    const line = (label: string, a: string, b: string, ratio: string, goal: string) =>
      console.log(`${label.padEnd(34)}${a.padStart(12)}${b.padStart(12)}${ratio.padStart(8)}   ${goal}`);
    line("", "page", "blank", "ratio", "goal");
    const jsBefore = median(ours.before) / median(anchor.before);
    const jsIdle = median(ours.idle) / median(anchor.idle);
    line("JS before first render (gzip)", kib(median(ours.before)), kib(median(anchor.before)), jsBefore.toFixed(2), `<= 1.3 (${jsBefore <= 1.3 ? "met" : "missed"})`);
    line("JS once idle (gzip)", kib(median(ours.idle)), kib(median(anchor.idle)), jsIdle.toFixed(2), "");
    const change = ourChange / blankChange;
    line(`route change /home -> /tracks (ms)`, ourChange.toFixed(1), blankChange.toFixed(1), change.toFixed(2), `<= 2 (${change <= 2 ? "met" : "missed"})`);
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
