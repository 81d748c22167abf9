// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { forgetBackendClient, getBackendClient, loadBackendClient } from "./client";

function settings(url: string, anonKey: string): void {
  process.env.SONVEX_BACKEND_URL = url;
  process.env.SONVEX_BACKEND_ANON_KEY = anonKey;
}

afterEach(() => {
  delete process.env.SONVEX_BACKEND_URL;
  delete process.env.SONVEX_BACKEND_ANON_KEY;
  forgetBackendClient();
});

describe("the backend client", () => {
  it("is made once, by the first load, and only then taken at once", async () => {
    settings("http://127.0.0.1:9", "anon");
    expect(() => getBackendClient()).toThrow("before it has loaded");
    // Two parts of the page asking at once share one client (and one
    // session): a second would fight the first over the stored session.
    const [a, b] = await Promise.all([loadBackendClient(), loadBackendClient()]);
    expect(a).toBe(b);
    expect(getBackendClient()).toBe(a);
    expect(await loadBackendClient()).toBe(a);
    const { data } = await a.auth.getSession();
    expect(data.session).toBeNull();
  });

  it.each([
    ["the placeholder URL", "https://backend.invalid", "anon", "SONVEX_BACKEND_URL"],
    ["no anonymous key", "http://127.0.0.1:9", "", "SONVEX_BACKEND_ANON_KEY"],
    ["neither", "", "", "SONVEX_BACKEND_URL and SONVEX_BACKEND_ANON_KEY"],
  ])("is not made for a page built with %s", async (_what, url, key, named) => {
    settings(url, key);
    await expect(loadBackendClient()).rejects.toThrow(`The page was built without ${named}`);
    expect(() => getBackendClient()).toThrow("before it has loaded");
  });
});
