// Benchmark (not a test): the library page in Chromium against the local
// backend with 100 and with 10,000 tracks: the time from navigation to the
// list drawn, and the frame times while the page scrolls from top to bottom.
// Targets: the list within 1 s, the 95th percentile frame under 16 ms.
//
//   scripts/build-local-export
//   backend/node_modules/.bin/tsx ui/browser/bench-library.ts
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { startBackend } from "../../backend/src/backend";
import { serveExport } from "./static-server";
import { BACKEND_PORT, BACKEND_URL, EXPORT_DIR, JWT_SECRET, PAGE_ORIGIN, PAGE_PORT, SITE_DOMAIN, SITE_PORT } from "./local-site";

const SESSION_KEY = "zprqmh-bscodwu-sbdx";
const SIZES = [100, 10_000];
const RUNS = 3;

async function control<T>(route: string, body?: unknown): Promise<T> {
  const r = await fetch(`${BACKEND_URL}/__test/${route}`, { method: body === undefined ? "GET" : "POST", body: body === undefined ? undefined : JSON.stringify(body) });
  if (!r.ok) throw new Error(`${route}: ${r.status} ${await r.text()}`);
  return (await r.json()) as T;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

async function main() {
  const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const backend = await startBackend({ test: true, port: BACKEND_PORT, jwtSecret: JWT_SECRET, site: { port: SITE_PORT, domain: SITE_DOMAIN } });
  const pages = await serveExport(path.join(ui, EXPORT_DIR), PAGE_PORT);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
  const results: Record<number, { drawn: number; p95: number; frames: number; rows: number }> = {};
  try {
    for (const n of SIZES) {
      await control("reset", {});
      const user = await control<{ id: string }>("users", { email: "bench@example.com", username: "bench", password: "correct horse battery" });
      await control("sql", {
        sql: `insert into public.tracks (user_id, title, artist, album, duration, bitrate, format, file_size, storage_path, created_at)
              select $1::uuid, 'Track ' || i, 'Artist ' || (i % 97), 'Album ' || (i % 31), 60 + i % 240, 320, 'MP3', 5000000 + i,
                     $1::text || '/' || gen_random_uuid() || '.mp3', now() - make_interval(secs => i)
              from generate_series(1, $2::int) i`,
        params: [user.id, n],
      });
      const session = await control<unknown>("session", { userId: user.id, aal: "aal1" });
      const drawn: number[] = [];
      const p95: number[] = [];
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
        // Scroll to the bottom, one step per frame, timing every frame.
        const deltas = await page.evaluate(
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
        frames = deltas.length;
        p95.push(percentile(deltas, 95));
        await context.close();
      }
      results[n] = { drawn: median(drawn), p95: median(p95), frames, rows };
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
  line("frames scrolled", String(small.frames), String(large.frames), "");
  line("rows in the list", String(small.rows), String(large.rows), "");
  console.log(`targets: list within 1000 ms (${large.drawn <= 1000 ? "met" : "missed"}), p95 frame under 16 ms (${large.p95 < 16 ? "met" : "missed"})`);
}

void main().catch((e) => {
  console.error(e);
  process.exit(1);
});
