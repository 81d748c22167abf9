// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const session = { current: null as null | { access_token: string } };
vi.mock("@/lib/backend/client", () => {
  const client = { auth: { getSession: async () => ({ data: { session: session.current }, error: null }) } };
  return { getBackendClient: () => client, loadBackendClient: async () => client };
});
const pluginFetch = vi.fn(async (_url: string, _init?: RequestInit) => new Response("plugin"));
vi.mock("@/lib/shell/http", () => ({ fetch: pluginFetch }));

const browserFetch = vi.fn(async (_input: RequestInfo | URL, _init?: RequestInit) => new Response("browser"));

beforeAll(async () => {
  process.env.SONVEX_SITE_DOMAIN = "example.com";
  window.fetch = browserFetch as typeof window.fetch;
  const { installApiBridge } = await import("./api-bridge");
  installApiBridge();
  installApiBridge(); // a second call changes nothing
});

beforeEach(() => {
  session.current = null;
  browserFetch.mockClear();
  pluginFetch.mockClear();
  delete (window as unknown as Record<string, unknown>).__SONVEX_IPC__;
});

const sentHeaders = (init: RequestInit | undefined) => new Headers(init?.headers);

describe("the API bridge", () => {
  it("sends /api/ requests to the site with the user's token, through the HTTP plugin in the app", async () => {
    session.current = { access_token: "tok-1" };
    (window as unknown as Record<string, unknown>).__SONVEX_IPC__ = {};
    const r = await window.fetch("/api/search?q=a");
    expect(await r.text()).toBe("plugin");
    expect(browserFetch).not.toHaveBeenCalled();
    const [url, init] = pluginFetch.mock.calls[0];
    expect(url).toBe("https://www.example.com/api/search?q=a");
    expect(init?.method).toBe("GET");
    expect(sentHeaders(init).get("Authorization")).toBe("Bearer tok-1");
  });

  it("uses the browser's fetch outside the app, without a token when there is no session", async () => {
    await window.fetch("/api/username?u=abc", { method: "GET", headers: { Accept: "application/json" } });
    const [url, init] = browserFetch.mock.calls[0];
    expect(url).toBe("https://www.example.com/api/username?u=abc");
    expect(sentHeaders(init).has("Authorization")).toBe(false);
    expect(sentHeaders(init).get("Accept")).toBe("application/json");
    expect(pluginFetch).not.toHaveBeenCalled();
  });

  it("keeps a caller's own Authorization, method and body", async () => {
    session.current = { access_token: "tok-1" };
    await window.fetch("/api/profile", { method: "POST", headers: { Authorization: "Bearer mine" }, body: '{"a":1}' });
    const [, init] = browserFetch.mock.calls[0];
    expect(sentHeaders(init).get("Authorization")).toBe("Bearer mine");
    expect(init?.method).toBe("POST");
    expect(init?.body).toBe('{"a":1}');
  });

  it("passes a Request object, whose address is absolute, to the browser unchanged", async () => {
    session.current = { access_token: "tok-2" };
    const req = new Request("http://localhost/api/notifications", { method: "POST", body: "hi" });
    await window.fetch(req);
    expect(browserFetch.mock.calls[0][0]).toBe(req);
    expect(browserFetch.mock.calls[0][1]).toBeUndefined();
  });

  it("leaves every other address alone: no token, no rewrite", async () => {
    session.current = { access_token: "tok-1" };
    for (const url of ["https://www.example.com/api/search", "/other/path", "http://127.0.0.1:9/x"]) {
      await window.fetch(url, { headers: { A: "b" } });
    }
    expect(browserFetch.mock.calls.map(([u]) => u)).toEqual([
      "https://www.example.com/api/search",
      "/other/path",
      "http://127.0.0.1:9/x",
    ]);
    for (const [, init] of browserFetch.mock.calls) expect(sentHeaders(init).has("Authorization")).toBe(false);
  });
});
