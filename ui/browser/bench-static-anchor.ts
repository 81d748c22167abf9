// The route change's static anchor for bench-page-load.ts: the screens the
// export draws, captured from it, swapped in with plain DOM calls under the
// export's own CSS and fonts. /home is captured once it has settled; /tracks
// as the first frame after a change held it (the first screen), with the
// inline styles its elements settle to (the page fades its content in). The
// anchor page then holds both in templates and, on a click of a link between
// them, makes the changes that turn one into the other (worked out when it
// loads) and pushes the new path, as the page's router would.
import type { Browser, Page } from "playwright-core";

export type Screens = {
  html: string; // the attributes of <html>, as markup
  bodyAttrs: string; // of <body>
  head: string; // the stylesheets, style elements and font preloads of <head>
  home: string; // the markup of <body> on each route
  tracks: string;
  elements: number; // in <body>, in the first frame that held /tracks
  shot: Buffer; // /tracks, settled
};

// On `page`, showing /tracks: to /home and back by the links, as the bench
// does. `done` and `count` say when a frame holds the /tracks screen.
export async function captureScreens(page: Page, homeLink: string, tracksLink: string, homeDone: string, done: string, count: number): Promise<Screens> {
  const settle = async () => {
    await page.waitForLoadState("networkidle");
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await page.waitForTimeout(600); // the fade-in is over
  };
  await page.evaluate((link) => (document.querySelector(link) as HTMLElement).click(), homeLink);
  await page.waitForFunction((sel) => location.pathname === "/home/" && document.querySelector(sel) !== null, homeDone);
  await settle();
  // Scripts of a captured screen stay elements but never run.
  const home = await page.evaluate(() => {
    const body = document.body.cloneNode(true) as HTMLElement;
    for (const s of body.querySelectorAll("script")) s.setAttribute("type", "text/x-inert");
    return body.innerHTML;
  });
  const elements = await page.evaluate(
    ([link, done, count]) =>
      new Promise<number>((resolve) => {
        (document.querySelector(link) as HTMLElement).click();
        const check = () => {
          if (location.pathname === "/tracks/" && document.querySelectorAll(done).length >= count) {
            (window as unknown as { __firstScreen: Node }).__firstScreen = document.body.cloneNode(true);
            resolve(document.body.querySelectorAll("*").length);
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
    [tracksLink, done, count] as const,
  );
  await settle();
  const shot = await page.screenshot();
  const captured = await page.evaluate(() => {
    const first = (window as unknown as { __firstScreen: HTMLElement }).__firstScreen;
    // Each element of the first screen takes the inline style the same
    // element has once the page has settled.
    const walk = (a: Element, b: Element | undefined) => {
      if (!b || a.tagName !== b.tagName) return;
      if (a.getAttribute("style") !== b.getAttribute("style")) {
        const s = b.getAttribute("style");
        if (s === null) a.removeAttribute("style");
        else a.setAttribute("style", s);
      }
      for (let i = 0; i < a.children.length; i++) walk(a.children[i], b.children[i]);
    };
    walk(first, document.body);
    const attrs = (e: Element) => [...e.attributes].map((a) => ` ${a.name}="${a.value.replace(/&/g, "&amp;").replace(/"/g, "&quot;")}"`).join("");
    const head = [...document.head.querySelectorAll('link[rel="stylesheet"], link[rel="preload"][as="font"], style')].map((e) => e.outerHTML).join("");
    for (const s of first.querySelectorAll("script")) s.setAttribute("type", "text/x-inert");
    return { html: attrs(document.documentElement), bodyAttrs: attrs(document.body), head, tracks: first.innerHTML };
  });
  return { ...captured, home, elements, shot };
}

// Runs in the anchor page's head: the click handler and the changes it makes.
function anchorScript() {
  const screens: Record<string, string> = { "/home/": "anchor-home", "/tracks/": "anchor-tracks" };
  const content = (path: string) => (document.getElementById(screens[path]) as HTMLTemplateElement).content;
  type Op = { path: number[]; all?: Node; node?: Node; text?: string; set?: [string, string][]; drop?: string[] };
  const sameAttrs = (a: Element, b: Element) => a.attributes.length === b.attributes.length && [...a.attributes].every((x) => b.getAttribute(x.name) === x.value);
  const diff = (a: Node, b: Node, path: number[], ops: Op[]) => {
    if (a.isEqualNode(b)) return;
    if (a instanceof Element && b instanceof Element && a.tagName === b.tagName && a.childNodes.length === b.childNodes.length) {
      if (!sameAttrs(a, b)) ops.push({ path, set: [...b.attributes].map((x) => [x.name, x.value]), drop: [...a.attributes].map((x) => x.name).filter((n) => !b.hasAttribute(n)) });
      a.childNodes.forEach((c, i) => diff(c, b.childNodes[i], [...path, i], ops));
    } else if (a.nodeType === Node.TEXT_NODE && b.nodeType === Node.TEXT_NODE) ops.push({ path, text: (b as Text).data });
    else ops.push({ path, node: b });
  };
  const plan = (from: string, to: string): Op[] => {
    const a = content(from);
    const b = content(to);
    if (a.childNodes.length !== b.childNodes.length) return [{ path: [], all: b }];
    const ops: Op[] = [];
    a.childNodes.forEach((c, i) => diff(c, b.childNodes[i], [i], ops));
    return ops;
  };
  let plans: Record<string, Op[]> = {};
  document.addEventListener("DOMContentLoaded", () => {
    plans = { "/home/": plan("/tracks/", "/home/"), "/tracks/": plan("/home/", "/tracks/") };
    const ops = plans["/tracks/"];
    (window as unknown as { __anchorChange: string }).__anchorChange =
      `${ops.filter((o) => o.node || o.all).length} subtrees replaced, ${ops.filter((o) => o.set).length} elements' attributes and ${ops.filter((o) => o.text !== undefined).length} texts changed`;
  });
  document.addEventListener(
    "click",
    (e) => {
      const link = (e.target as Element).closest("a[href]") as HTMLAnchorElement | null;
      const to = link ? new URL(link.href).pathname : "";
      if (!plans[to] || to === location.pathname) return;
      e.preventDefault();
      const at = (path: number[]) => path.reduce<Node>((n, i) => n.childNodes[i], document.body);
      const ops = plans[to];
      const targets = ops.map((op) => at(op.path)); // all found before any changes
      ops.forEach((op, k) => {
        const n = targets[k];
        if (op.all) document.body.replaceChildren(op.all.cloneNode(true));
        else if (op.node) (n as ChildNode).replaceWith(op.node.cloneNode(true));
        else if (op.text !== undefined) (n as Text).data = op.text;
        else {
          for (const name of op.drop ?? []) (n as Element).removeAttribute(name);
          for (const [name, value] of op.set ?? []) (n as Element).setAttribute(name, value);
        }
      });
      history.pushState(null, "", to);
    },
    true,
  );
}

function anchorHtml(s: Screens): string {
  return (
    `<!DOCTYPE html><html${s.html}><head><meta charset="utf-8">${s.head}` +
    `<template id="anchor-home">${s.home}</template><template id="anchor-tracks">${s.tracks}</template>` +
    `<script>(${anchorScript.toString()})();</script></head><body${s.bodyAttrs}>${s.tracks}</body></html>`
  );
}

// A page of its own context at `origin`/tracks/ showing the anchor; the
// export's files come from `origin` as for the page. Its change to /tracks
// is described in the page's `__anchorChange`.
export async function staticAnchorPage(browser: Browser, origin: string, s: Screens): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript("window.__name = (f) => f;");
  const html = anchorHtml(s);
  for (const p of ["/home/", "/tracks/"]) await context.route(`${origin}${p}`, (route) => route.fulfill({ contentType: "text/html; charset=utf-8", body: html }));
  const page = await context.newPage();
  await page.goto(`${origin}/tracks/`);
  await page.waitForLoadState("networkidle");
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  return page;
}

// The number of pixels that differ between two PNG screenshots of the same
// size (decoded by the browser), or -1 when their sizes differ.
export async function pixelsApart(page: Page, a: Buffer, b: Buffer): Promise<number> {
  return page.evaluate(
    async ([a, b]) => {
      const decode = async (b64: string) => {
        const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D;
        ctx.drawImage(bitmap, 0, 0);
        return ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      };
      const [x, y] = await Promise.all([decode(a), decode(b)]);
      if (x.width !== y.width || x.height !== y.height) return -1;
      let apart = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        if (x.data[i] !== y.data[i] || x.data[i + 1] !== y.data[i + 1] || x.data[i + 2] !== y.data[i + 2] || x.data[i + 3] !== y.data[i + 3]) apart++;
      }
      return apart;
    },
    [a.toString("base64"), b.toString("base64")] as const,
  );
}
