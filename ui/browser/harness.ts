// The browser tests' fixtures: Debian's Chromium driven by playwright-core,
// one browser per test file, a fresh context (empty local storage) and a
// fresh database per test. Requests to the product web site's domain are
// carried to its local stand-in, which the page outside the desktop app
// would otherwise look up on the network.
import { request as httpsRequest } from "node:https";
import { readFileSync } from "node:fs";
import { afterAll, afterEach, beforeAll, beforeEach, inject } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page, type Request, type Route } from "playwright-core";
import { BACKEND_URL, PAGE_ORIGIN, SITE_DOMAIN, SITE_PORT } from "./local-site";

export const SESSION_KEY = "zprqmh-bscodwu-sbdx";

async function control<T>(route: string, body?: unknown): Promise<T> {
  const r = await fetch(`${BACKEND_URL}/__test/${route}`, {
    method: body === undefined ? "GET" : "POST",
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(`/__test/${route}: ${r.status} ${text}`);
  return JSON.parse(text) as T;
}

export const resetBackend = () => control("reset", {});
export const sql = async <T = Record<string, unknown>>(text: string, params?: unknown[]) =>
  (await control<{ rows: T[] }>("sql", { sql: text, params })).rows;
export const createUser = (u: { email: string; password?: string; username?: string; confirmed?: boolean }) =>
  control<{ id: string; email: string }>("users", { password: "correct horse battery", ...u });
export type Session = { access_token: string; refresh_token: string; user: { id: string } };
export const sessionOf = (userId: string, aal: "aal1" | "aal2" = "aal1") => control<Session>("session", { userId, aal });
export const outbox = (to?: string) =>
  control<{ mails: { to: string; subject: string; text: string; data: Record<string, string> }[] }>(
    `outbox${to ? `?to=${encodeURIComponent(to)}` : ""}`,
  );

// A form of one file posted to the site stand-in as `session` (a photo, a
// cover): its status and its JSON body.
export function siteForm(session: Session, path: string, field: string, file: { name: string; type: string; bytes: Buffer }) {
  const boundary = "sweepformboundary7f3a";
  const payload = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="${file.name}"\r\nContent-Type: ${file.type}\r\n\r\n`),
    file.bytes,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return siteCall(session, "POST", path, payload, `multipart/form-data; boundary=${boundary}`);
}

// A request to the site stand-in as the page's bridge sends it, signed in
// as `session`: its status and its JSON body (a JSON body, or bytes of
// `type`).
export function siteCall(session: Session, method: string, path: string, body?: unknown, type = "application/json"): Promise<{ status: number; body: Record<string, unknown> }> {
  const payload = body === undefined ? undefined : Buffer.isBuffer(body) ? body : JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const r = httpsRequest(
      {
        host: "127.0.0.1",
        port: SITE_PORT,
        servername: `www.${SITE_DOMAIN}`,
        path,
        method,
        ca: readFileSync(inject("siteCaFile")),
        headers: {
          Host: `www.${SITE_DOMAIN}`,
          Authorization: `Bearer ${session.access_token}`,
          // With its length: Node sends a DELETE's body neither with a length nor in chunks.
          ...(payload ? { "Content-Type": type, "Content-Length": String(Buffer.byteLength(payload)) } : {}),
        },
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          resolve({ status: res.statusCode ?? 0, body: text ? JSON.parse(text) : {} });
        });
      },
    );
    r.on("error", reject);
    r.end(payload);
  });
}

// The site stand-in's answer to one of the page's requests, through its CA.
async function forwardToSite(route: Route, ca: string): Promise<void> {
  const req = route.request();
  if (req.method() === "OPTIONS") {
    // Inside the desktop app these requests are made natively; here the
    // browser asks first, and the stand-in's answer is all it needs.
    await route.fulfill({
      status: 204,
      headers: {
        "Access-Control-Allow-Origin": PAGE_ORIGIN,
        "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE",
        "Access-Control-Allow-Headers": req.headers()["access-control-request-headers"] ?? "*",
      },
    });
    return;
  }
  const answer = await siteAnswer(req, ca);
  // A page that moved on meanwhile (a new load, an aborted fetch) has given
  // the request up: its answer has nowhere to go.
  await route.fulfill({ ...answer, headers: { ...answer.headers, "access-control-allow-origin": PAGE_ORIGIN } }).catch((e: Error) => {
    if (!/already handled|has been closed/.test(e.message)) throw e;
  });
}

// What the site stand-in answers to one of the page's requests, through its
// CA (read from the test's context when not given).
export async function siteAnswer(req: Request, ca = readFileSync(inject("siteCaFile"), "utf8")): Promise<{ status: number; headers: Record<string, string>; body: Buffer }> {
  const url = new URL(req.url());
  const body = req.postDataBuffer();
  return new Promise<{ status: number; headers: Record<string, string>; body: Buffer }>((resolve, reject) => {
    const r = httpsRequest(
      {
        host: "127.0.0.1",
        port: SITE_PORT,
        servername: url.hostname,
        path: url.pathname + url.search,
        method: req.method(),
        // A body goes with its length: Node sends a DELETE body neither
        // with a length nor in chunks by itself.
        headers: { ...req.headers(), host: url.host, ...(body ? { "content-length": String(body.length) } : {}) },
        ca,
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const headers: Record<string, string> = {};
          for (const [k, v] of Object.entries(res.headers)) if (v !== undefined) headers[k] = Array.isArray(v) ? v.join(", ") : v;
          resolve({ status: res.statusCode ?? 502, headers, body: Buffer.concat(chunks) });
        });
      },
    );
    r.on("error", reject);
    if (body) r.write(body);
    r.end();
  });
}

export type BrowserFixture = {
  readonly browser: Browser;
  readonly context: BrowserContext;
  readonly page: Page;
  // Opens a path of the page, signed in with `session` when given.
  open(path: string, session?: Session | null): Promise<Page>;
  // The page's path with its query, once it is `want`.
  waitForPath(want: string): Promise<void>;
};

export function useBrowser(): BrowserFixture {
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let page: Page | undefined;
  const ca = readFileSync(inject("siteCaFile"), "utf8");

  beforeAll(async () => {
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
    });
  });
  afterAll(async () => {
    await browser?.close();
  });
  beforeEach(async () => {
    await resetBackend();
    context = await browser!.newContext();
    for (const host of [`www.${SITE_DOMAIN}`, SITE_DOMAIN]) {
      await context.route(`https://${host}/**`, (route) => forwardToSite(route, ca));
    }
    page = await context.newPage();
  });
  afterEach(async () => {
    await context?.close();
  });

  const fixture: BrowserFixture = {
    get browser() {
      return browser!;
    },
    get context() {
      return context!;
    },
    get page() {
      return page!;
    },
    async open(path, session) {
      if (session) {
        await context!.addInitScript(
          ([key, value]) => {
            if (!window.localStorage.getItem(key)) window.localStorage.setItem(key, value);
          },
          [SESSION_KEY, JSON.stringify(session)] as const,
        );
      }
      await page!.goto(PAGE_ORIGIN + path);
      return page!;
    },
    async waitForPath(want) {
      await page!.waitForFunction((w) => location.pathname + location.search === w, want, { timeout: 30_000 });
    },
  };
  return fixture;
}

// A second browser context of the running test (another user, or another
// device), with the site's requests carried to its stand-in like the
// first; opens `path` signed in with `session`. Closed by the caller.
export async function secondPage(b: BrowserFixture, path: string, session: Session): Promise<{ context: BrowserContext; page: Page }> {
  const ca = readFileSync(inject("siteCaFile"), "utf8");
  const context = await b.browser.newContext();
  for (const host of [`www.${SITE_DOMAIN}`, SITE_DOMAIN]) {
    await context.route(`https://${host}/**`, (route) => forwardToSite(route, ca));
  }
  await context.addInitScript(([key, value]) => window.localStorage.setItem(key, value), [SESSION_KEY, JSON.stringify(session)] as const);
  const page = await context.newPage();
  await page.goto(PAGE_ORIGIN + path);
  return { context, page };
}

// A second person at the same time: a page of its own context (its own
// local storage), signed in with `session`. Closed with its context by the
// caller.
export async function openAnother(fixture: BrowserFixture, path: string, session: Session): Promise<Page> {
  return (await secondPage(fixture, path, session)).page;
}
