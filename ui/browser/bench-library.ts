// Benchmark (not a test): the library page in Chromium against the local
// backend with 100 and with 10,000 tracks: the time from navigation to the
// list drawn, and the frame times while the page scrolls from top to bottom,
// against a static page of the same rows (the drawn page's markup with every
// row in place and no script) scrolled the same way in the same run.
// Targets: the list within 1 s, the 95th percentile frame at most 1.5 x the
// static page's.
//
//   scripts/build-local-export
//   backend/node_modules/.bin/tsx ui/browser/bench-library.ts
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { startBackend } from "../../backend/src/backend";
import { serveExport } from "./static-server";
import { SESSION_KEY, benchLibrary, launchChromium } from "./bench-world";
import { BACKEND_PORT, EXPORT_DIR, JWT_SECRET, PAGE_ORIGIN, PAGE_PORT, SITE_DOMAIN, SITE_PORT } from "./local-site";

const SIZES = [100, 10_000];
const RUNS = 3;

// Scrolls to the bottom, one step per frame; the frame times.
const scrollFrames = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<number[]>((resolve) => {
        const out: number[] = [];
        let last = performance.now();
        const step = () => {
          const now = performance.now();
          out.push(now - last);
          last = now;
          const bottom = document.documentElement.scrollHeight - window.innerHeight;
          if (window.scrollY >= bottom - 1 || out.length > 20_000) resolve(out.slice(1));
          else {
            window.scrollBy(0, 400);
            requestAnimationFrame(step);
          }
        };
        requestAnimationFrame(step);
      }),
  );

// The drawn page as a static page: no scripts, and the list holds a copy of
// its first row for every track, titled as the track.
const staticCopy = (page: Page, n: number) =>
  page.evaluate((n) => {
    const doc = document.documentElement.cloneNode(true) as HTMLElement;
    doc.querySelectorAll("script, link[rel=preload][as=script]").forEach((e) => e.remove());
    const list = doc.querySelector('[aria-label="Track list"]')!;
    const row = list.querySelector('[role="listitem"]')!;
    list.replaceChildren();
    for (let i = 1; i <= n; i++) {
      const copy = row.cloneNode(true) as HTMLElement;
      copy.setAttribute("aria-label", `Track ${i}`);
      const title = copy.querySelector(".truncate");
      if (title) title.textContent = `Track ${i}`;
      list.append(copy);
    }
    return "<!DOCTYPE html>" + doc.outerHTML;
  }, n);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

async function main() {
  const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const backend = await startBackend({ test: true, port: BACKEND_PORT, jwtSecret: JWT_SECRET, site: { port: SITE_PORT, domain: SITE_DOMAIN } });
  const pages = await serveExport(path.join(ui, EXPORT_DIR), PAGE_PORT);
  const browser = await launchChromium();
  const results: Record<number, { drawn: number; p95: number; staticP95: number; frames: number; rows: number }> = {};
  try {
    for (const n of SIZES) {
      const session = await benchLibrary(n);
      const drawn: number[] = [];
      const p95: number[] = [];
      const staticP95: number[] = [];
      let frames = 0;
      let rows = 0;
      for (let run = 0; run < RUNS; run++) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
        await context.addInitScript(([k, v]) => window.localStorage.setItem(k, v), [SESSION_KEY, JSON.stringify(session)] as const);
        // The script runner names the functions handed to the page with a
        // helper of its own; the page needs it too.
        await context.addInitScript("window.__name = (f) => f;");
        const page = await context.newPage();
        await page.goto(`${PAGE_ORIGIN}/tracks/`);
        // Drawn: the list holds its rows and a frame has been painted since.
        const at = await page.evaluate(
          (want) =>
            new Promise<number>((resolve) => {
              const check = () => {
                const list = document.querySelector('[aria-label="Track list"]');
                if (list && list.children.length >= Math.min(want, 10)) requestAnimationFrame(() => resolve(performance.now()));
                else requestAnimationFrame(check);
              };
              check();
            }),
          n,
        );
        drawn.push(at);
        rows = await page.locator('[aria-label="Track list"] > [role="listitem"]').count();
        const deltas = await scrollFrames(page);
        frames = deltas.length;
        p95.push(percentile(deltas, 95));
        // The same rows, static, at the same origin (the same stylesheets).
        const html = await staticCopy(page, n);
        await page.route(`${PAGE_ORIGIN}/__static-rows/`, (route) => route.fulfill({ contentType: "text/html; charset=utf-8", body: html }));
        await page.goto(`${PAGE_ORIGIN}/__static-rows/`, { waitUntil: "load" });
        staticP95.push(percentile(await scrollFrames(page), 95));
        await context.close();
      }
      results[n] = { drawn: median(drawn), p95: median(p95), staticP95: median(staticP95), frames, rows };
    }
  } finally {
    await browser.close();
    await new Promise<void>((resolve) => pages.close(() => resolve()));
    await backend.close();
  }

  const [small, large] = SIZES.map((n) => results[n]);
  const line = (label: string, a: string, b: string, ratio: string) => console.log(`${label.padEnd(28)}${a.padStart(14)}${b.padStart(14)}${ratio.padStart(8)}`);
  line("", `${SIZES[0]} tracks`, `${SIZES[1]} tracks`, "ratio");
  line("list drawn (ms, median)", small.drawn.toFixed(0), large.drawn.toFixed(0), (large.drawn / small.drawn).toFixed(1));
  line("scroll frame p95 (ms)", small.p95.toFixed(1), large.p95.toFixed(1), (large.p95 / small.p95).toFixed(1));
  line("static page frame p95 (ms)", small.staticP95.toFixed(1), large.staticP95.toFixed(1), (large.staticP95 / small.staticP95).toFixed(1));
  line("p95 page / static page", (small.p95 / small.staticP95).toFixed(2), (large.p95 / large.staticP95).toFixed(2), "");
  line("frames scrolled", String(small.frames), String(large.frames), "");
  line("rows in the list", String(small.rows), String(large.rows), "");
  const worst = Math.max(small.p95 / small.staticP95, large.p95 / large.staticP95);
  console.log(`targets: list within 1000 ms (${large.drawn <= 1000 ? "met" : "missed"}), p95 frame <= 1.5 x the static page's (${worst.toFixed(2)}: ${worst <= 1.5 ? "met" : "missed"})`);
}

void main().catch((e) => {
  console.error(e);
  process.exit(1);
});
