import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { canonicalPath, resolveAppLink } from "./links";

beforeEach(() => {
  process.env.SONVEX_SITE_DOMAIN = "example.com";
  process.env.SONVEX_SITE_ORIGIN = "";
});
afterEach(() => {
  delete process.env.SONVEX_SITE_DOMAIN;
  delete process.env.SONVEX_SITE_ORIGIN;
});

describe("resolveAppLink", () => {
  const site = "https://www.example.com";
  it.each([
    ["/tracks/upload", "/tracks/upload/", false],
    ["/tracks/abc?from=home#top", "/track/?id=abc&from=home#top", false],
    ["/tracks/abc/", "/track/?id=abc", false],
    ["/playlists/p1", "/playlist/?id=p1", false],
    ["/share/xyz", "/open/?share=xyz", false],
    ["/playlist-share/t9?x=1", "/open/?playlist-share=t9&x=1", false],
    ["/p/123", "/open/?p=123", false],
    ["/home/", "/home/", false],
    ["/home", "/home/", false],
    ["/", "/", false],
    ["/sign-in/mfa?next=1", "/sign-in/mfa/?next=1", false],
    ["/alice_99/summer", "/user/?id=alice_99", false],
    ["/alice_99", "/user/?id=alice_99", false],
    ["/Bob#top", "/user/?id=Bob#top", false],
    ["/ab", `${site}/ab`, true],
    ["/privacy", `${site}/privacy`, true],
    ["/help", `${site}/help`, true],
    ["/api/search?q=a", `${site}/api/search?q=a`, true],
    ["/a/b/c", `${site}/a/b/c`, true],
    ["/name-with-dash", `${site}/name-with-dash`, true],
    ["/tracks/a/b", `${site}/tracks/a/b`, true],
    ["#top", "#top", false],
    ["https://x.example.org/y", "https://x.example.org/y", true],
    ["HTTP://x", "HTTP://x", true],
    ["//cdn.example.org/x", "//cdn.example.org/x", true],
    ["mailto:a@b.c", "mailto:a@b.c", false],
    ["relative/path", "relative/path", false],
  ])("%s → %s", (target, url, external) => {
    expect(resolveAppLink(target)).toEqual({ url, external });
  });

  it("builds external links on the configured origin", () => {
    process.env.SONVEX_SITE_ORIGIN = "https://example.com";
    expect(resolveAppLink("/help")).toEqual({ url: "https://example.com/help", external: true });
  });
});

describe("canonicalPath", () => {
  it.each([
    ["/track/", "42", "/tracks/42"],
    ["/track", null, "/track"],
    ["/playlist", "p1", "/playlists/p1"],
    ["/playlist/", undefined, "/playlist"],
    ["/home/", "7", "/home"],
    ["/", null, "/"],
    ["/sign-in/mfa//", null, "/sign-in/mfa"],
  ])("%s with id %s → %s", (path, id, want) => {
    expect(canonicalPath(path, id)).toBe(want);
  });
});
