import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { JSDOM } from "jsdom";
import { beforeAll, describe, expect, it } from "vitest";

// Reads the static export that `npm run build` wrote.
const out = join(__dirname, "..", "out");

const routes = [
  "/", "/home", "/dashboard", "/tracks", "/tracks/upload", "/track", "/playlists", "/playlist",
  "/settings", "/profile", "/search", "/shares", "/analytics", "/sign-in", "/sign-in/mfa",
  "/sign-in/forgot", "/sign-up", "/sign-up/check-email", "/setup-username", "/encryption", "/user", "/open",
];

function file(path: string) {
  return readFileSync(join(out, path));
}

describe("static export", () => {
  beforeAll(() => {
    if (!existsSync(join(out, "index.html"))) throw new Error(`no export at ${out}: run npm run build first`);
  });

  it.each(routes)("exports %s as its own directory", (route) => {
    const dir = route === "/" ? "" : route.slice(1) + "/";
    expect(existsSync(join(out, dir, "index.html"))).toBe(true);
    expect(existsSync(join(out, dir, "index.txt"))).toBe(true);
  });

  it("exports the not-found page twice with identical bytes", () => {
    expect(file("404.html").equals(file("404/index.html"))).toBe(true);
  });

  it("gives every page the same frame", () => {
    for (const route of ["/", "/sign-in/mfa"]) {
      const html = file(route === "/" ? "index.html" : `${route.slice(1)}/index.html`).toString("utf8");
      const doc = new JSDOM(html).window.document;
      expect(doc.documentElement.lang).toBe("en");
      expect(doc.title).toBe("Sonvex");
      expect(doc.querySelector('meta[name="theme-color"]')?.getAttribute("content")).toBe("#000000");
      expect(doc.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
        "width=device-width, initial-scale=1",
      );
      expect(doc.querySelector("meta[charset]")?.getAttribute("charset")).toBe("utf-8");
      expect(doc.querySelectorAll('link[rel="stylesheet"]')).toHaveLength(1);
    }
  });

  it("ships the two variable fonts from the package, with swap and an Arial fallback", () => {
    const html = file("index.html").toString("utf8");
    const fonts = [...html.matchAll(/href="(\/_next\/static\/media\/[^"]+\.woff2)"/g)].map((m) => m[1]);
    expect(new Set(fonts).size).toBe(2);
    const packaged = ["geist-sans/Geist-Variable.woff2", "geist-mono/GeistMono-Variable.woff2"].map((p) =>
      readFileSync(join(__dirname, "..", "node_modules/geist/dist/fonts", p)),
    );
    for (const p of packaged) expect(fonts.some((f) => file(f).equals(p))).toBe(true);

    const sheet = new JSDOM(html).window.document.querySelector('link[rel="stylesheet"]')!.getAttribute("href")!;
    const css = file(sheet).toString("utf8");
    for (const font of fonts) expect(css).toContain(font.split("/").pop());
    expect(css.match(/font-display:swap/g)).toHaveLength(2);
    expect(css.match(/src:local\(Arial\)/g)).toHaveLength(2);
    expect(css.match(/font-weight:100 900/g)).toHaveLength(2);
  });

  // The client library's own messages name its packages ("@supabase/auth-js:
  // ..."); nothing else in the page does.
  const holdsClientLibrary = (path: string) => file(path).toString("utf8").includes("@supabase/");

  it("keeps the backend client's library out of the scripts a route starts with, in a chunk of its own", () => {
    const chunks = readdirSync(join(out, "_next/static/chunks")).filter((f) => f.endsWith(".js"));
    expect(chunks.filter((f) => holdsClientLibrary(`_next/static/chunks/${f}`))).toHaveLength(1);
    for (const route of ["/", "/home", "/tracks", "/sign-in"]) {
      const html = file(route === "/" ? "index.html" : `${route.slice(1)}/index.html`).toString("utf8");
      const scripts = [...new JSDOM(html).window.document.querySelectorAll("script[src]")].map((s) => s.getAttribute("src")!);
      expect(scripts.length).toBeGreaterThan(0);
      for (const src of scripts) expect(holdsClientLibrary(src), `${route}: ${src}`).toBe(false);
    }
  });
});
