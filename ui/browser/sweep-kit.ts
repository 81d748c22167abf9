// What the page-level sweeps share: a request's signature whatever ids it
// carries, whether the user sees a text, and when the page has settled.
import type { Locator, Page, Request } from "playwright-core";
import { BACKEND_URL, SITE_DOMAIN } from "./local-site";

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/g;

// "GET /rest/playlists select=description", "POST /rest/rpc/get_playlist_tracks",
// "GET /api/tracks/:id/versions", "GET /api/playlist-owners?ids", "WS realtime";
// null for what is neither the backend nor the site (the page's own files).
export function signature(method: string, url: string): string | null {
  const u = new URL(url);
  if (u.origin === BACKEND_URL) {
    const [, face, , ...rest] = u.pathname.split("/");
    if (face === "realtime") return "WS realtime";
    const select = u.searchParams.get("select");
    return `${method} /${face}/${rest.join("/").replace(UUID, ":id")}${select ? ` select=${select}` : ""}`;
  }
  if (u.hostname === `www.${SITE_DOMAIN}` || u.hostname === SITE_DOMAIN) {
    const path = u.pathname.replace(UUID, ":id").replace(/\/[A-Za-z0-9_-]{32}(?=\/|$)/g, "/:token");
    const keys = [...u.searchParams.keys()];
    return `${method} ${path}${keys.length > 0 ? `?${keys.join("&")}` : ""}`;
  }
  return null;
}

// Null when the user sees `el`: it has a box inside the window, is the
// element on top at its middle, is not faded out, and its text stands out
// from what is behind it. Else what is wrong. A route change fades the page
// in, so what is wrong must still be wrong once the page's animations have
// run and a moment later.
export async function unseen(el: Locator): Promise<string | null> {
  let why = await unseenNow(el);
  for (const until = Date.now() + 3_000; why !== null && Date.now() < until; ) {
    // Spinners and pulses run forever: only the animations that end are waited for.
    await el.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => Number.isFinite(Number(a.effect?.getComputedTiming().endTime)))
          .map((a) => a.finished.catch(() => undefined)),
      ),
    );
    await el.page().waitForTimeout(100);
    why = await unseenNow(el);
  }
  return why;
}

async function unseenNow(el: Locator): Promise<string | null> {
  await el.scrollIntoViewIfNeeded();
  return el.evaluate((node) => {
    const r = node.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) return "it has no size";
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x > innerWidth || y > innerHeight) return "it is outside the window";
    const top = document.elementFromPoint(x, y);
    if (!top || !(node === top || node.contains(top))) return `it is covered by ${top?.outerHTML.slice(0, 120)}`;
    let opacity = 1;
    for (let e: Element | null = node; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    if (opacity < 0.6) return `it is faded to ${opacity.toFixed(2)}`;
    // Any CSS colour (the page's are oklch) as sRGB and alpha, through a canvas.
    const ctx = document.createElement("canvas").getContext("2d")!;
    const rgba = (c: string) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = c;
      ctx.fillRect(0, 0, 1, 1);
      const [r0, g0, b0, a0] = ctx.getImageData(0, 0, 1, 1).data;
      return [r0, g0, b0, a0 / 255];
    };
    // The backgrounds behind the text, laid over each other from the page up.
    const layers: number[][] = [];
    for (let e: Element | null = node; e; e = e.parentElement) layers.push(rgba(getComputedStyle(e).backgroundColor));
    const over = (top: number[], under: number[]) => [0, 1, 2].map((i) => top[3] * top[i] + (1 - top[3]) * under[i]);
    const back = layers.reverse().reduce((under, layer) => over(layer, under), [255, 255, 255]);
    const fore = over(rgba(getComputedStyle(node).color), back);
    const lum = ([r0, g0, b0]: number[]) => {
      const f = (v: number) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r0) + 0.7152 * f(g0) + 0.0722 * f(b0);
    };
    const [l1, l2] = [lum(fore), lum(back)].sort((a, c) => c - a);
    const ratio = (l1 + 0.05) / (l2 + 0.05);
    return ratio < 3 ? `its contrast is ${ratio.toFixed(2)}:1` : null;
  });
}

export const textLocator = (page: Page, t: string | RegExp) => page.getByText(t, { exact: typeof t === "string" });

export async function visibleText(page: Page, t: string | RegExp): Promise<Locator | null> {
  for (const el of await textLocator(page, t).all()) if (await el.isVisible()) return el;
  return null;
}

export type Net = { inflight: Set<Request>; seen: Set<string> };

export function watchNetwork(page: Page): Net {
  const net: Net = { inflight: new Set(), seen: new Set() };
  page.on("request", (r) => {
    net.inflight.add(r);
    const s = signature(r.method(), r.url());
    if (s) net.seen.add(s);
  });
  page.on("requestfinished", (r) => net.inflight.delete(r));
  page.on("requestfailed", (r) => net.inflight.delete(r));
  page.on("websocket", () => net.seen.add("WS realtime"));
  return net;
}

// Waits until no request of the page has been in flight for a moment and
// the page has drawn what the answers changed.
export async function settle(page: Page, net: Net): Promise<void> {
  let quiet = 0;
  const until = Date.now() + 60_000;
  while (quiet < 3 && Date.now() < until) {
    quiet = net.inflight.size === 0 ? quiet + 1 : 0;
    await page.waitForTimeout(100);
  }
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// The first of `texts` that the page shows, once one shows; null when none
// did within the time a loaded machine needs to draw an answer it has.
export async function firstShown(page: Page, texts: (string | RegExp)[], timeout: number): Promise<string | RegExp | null> {
  const any = texts.map((t) => textLocator(page, t)).reduce((a, l) => a.or(l));
  try {
    await any.filter({ visible: true }).first().waitFor({ timeout });
  } catch {
    return null;
  }
  for (const t of texts) if (await visibleText(page, t)) return t;
  return null;
}
