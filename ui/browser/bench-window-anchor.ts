// The Chromium side of native/bench/window_memory.py (not a test): serves
// the export built against the local backend on the page port and drives
// one page of Debian's Chromium, in a window on $DISPLAY, for the script
// that measures its renderer beside the program's web process. The local
// backend is the script's own.
//
// It reads one JSON request a line on stdin and answers each with one JSON
// line on stdout:
//   {"op": "goto", "url": …}                         → {"ok": null}
//   {"op": "eval", "script": …, "args": [...]}       → {"ok": value}
//     (a function body that reads `arguments`, as WebDriver's execute)
//   {"op": "close"}                                  → {"ok": null}, then exits
// A failure answers {"error": message}. The first line it prints is
// {"ready": true} once the browser is up.
//
//   backend/node_modules/.bin/tsx ui/browser/bench-window-anchor.ts WIDTH HEIGHT
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serveExport } from "./static-server";
import { EXPORT_DIR, PAGE_PORT, SITE_DOMAIN, SITE_PORT } from "./local-site";

async function main() {
  const [width, height] = process.argv.slice(2).map(Number);
  const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const pages = await serveExport(path.join(ui, EXPORT_DIR), PAGE_PORT);
  // The web site's two host names go to its stand-in, as the program's
  // test build sends them.
  const rules = [`www.${SITE_DOMAIN}`, SITE_DOMAIN].map((h) => `MAP ${h}:443 127.0.0.1:${SITE_PORT}`).join(",");
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: false,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--autoplay-policy=no-user-gesture-required",
      `--host-resolver-rules=${rules}`,
    ],
  });
  const context = await browser.newContext({ viewport: { width: width || 1280, height: height || 800 }, ignoreHTTPSErrors: true });
  // The script runner names the functions handed to the page with a helper
  // of its own; the page needs it too.
  await context.addInitScript("window.__name = (f) => f;");
  const page = await context.newPage();
  const answer = (v: unknown) => process.stdout.write(JSON.stringify(v) + "\n");
  answer({ ready: true });

  for await (const line of createInterface({ input: process.stdin })) {
    if (!line.trim()) continue;
    const req = JSON.parse(line) as { op: string; url?: string; script?: string; args?: unknown[] };
    try {
      if (req.op === "goto") {
        await page.goto(req.url!, { waitUntil: "load" });
        answer({ ok: null });
      } else if (req.op === "eval") {
        const value = await page.evaluate(({ script, args }) => new Function(script).apply(null, args), { script: req.script!, args: req.args ?? [] });
        answer({ ok: value ?? null });
      } else if (req.op === "close") {
        break;
      } else {
        answer({ error: `no such op ${req.op}` });
      }
    } catch (e) {
      answer({ error: String(e instanceof Error ? e.message : e) });
    }
  }
  await browser.close();
  pages.close();
  answer({ ok: null });
}

main().catch((e) => {
  process.stderr.write(String(e instanceof Error ? (e.stack ?? e.message) : e) + "\n");
  process.exit(1);
});
