// Fails one of the page's writes as a connection can: an answer of status
// 500, a reset connection, or the answer lost after the write was done (the
// request reaches the backend or the site stand-in, then the connection is
// reset). The first request that `match` takes is failed; the others pass.
import type { Page, Request, Route } from "playwright-core";
import { siteCall, type Session } from "./harness";
import { BACKEND_URL, PAGE_ORIGIN, SITE_ORIGIN } from "./local-site";

export type Fault = "500" | "reset" | "lost";
export const FAULTS: Fault[] = ["500", "reset", "lost"];

export async function failOnce(page: Page, session: Session, match: (r: Request) => boolean, fault: Fault): Promise<{ hit: () => boolean }> {
  let hit = false;
  const handler = async (route: Route) => {
    const req = route.request();
    if (hit || req.method() === "OPTIONS" || !match(req)) return route.fallback();
    hit = true;
    const site = req.url().startsWith(SITE_ORIGIN);
    if (fault === "500") {
      return route.fulfill({
        status: 500,
        headers: { "access-control-allow-origin": PAGE_ORIGIN },
        contentType: site ? "application/json" : "text/plain",
        body: site ? JSON.stringify({ error: "Internal Server Error" }) : "Internal Server Error",
      });
    }
    if (fault === "lost") {
      if (site) {
        const url = new URL(req.url());
        const body = req.postData();
        await siteCall(session, req.method(), url.pathname + url.search, body ? JSON.parse(body) : undefined);
      } else {
        await route.fetch();
      }
    }
    return route.abort("connectionreset");
  };
  await page.route(`${BACKEND_URL}/**`, handler);
  await page.route(`${SITE_ORIGIN}/**`, handler);
  return { hit: () => hit };
}

// The request's method and path, for matching.
export const is = (method: string, path: RegExp) => (r: Request) => r.method() === method && path.test(new URL(r.url()).pathname);
