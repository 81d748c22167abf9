// What the user sees of an element, beyond its text being in the page: it
// has a size, nothing covers its middle, and its text stands out from what
// is drawn behind it. The contrast is read from the rendered pixels of the
// element's screenshot (decoded by the browser itself): the commonest colour
// is the background, the colour farthest from it is the text, and their
// WCAG 2 contrast ratio must reach `minContrast` (4.5 for body text, AA).
import { expect } from "vitest";
import type { Locator } from "playwright-core";

export async function expectSeen(el: Locator, minContrast = 4.5): Promise<void> {
  await el.waitFor({ state: "visible" });
  await el.scrollIntoViewIfNeeded();
  const onTop = await el.evaluate((node) => {
    const r = node.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.width > 0 && r.height > 0 && hit !== null && (hit === node || node.contains(hit));
  });
  expect(onTop, "the element is on top at its middle").toBe(true);

  const png = (await el.screenshot()).toString("base64");
  const ratio = await el.page().evaluate(async (b64) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext("2d")!;
    ctx.drawImage(bitmap, 0, 0);
    const px = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const channel = (v: number) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    const luminance = (i: number) => 0.2126 * channel(px[i]) + 0.7152 * channel(px[i + 1]) + 0.0722 * channel(px[i + 2]);
    const counts = new Map<number, number>();
    for (let i = 0; i < px.length; i += 4) {
      const key = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
      counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    let background = 0;
    let most = -1;
    for (const [key, n] of counts) if (n > most) [background, most] = [key, n];
    const bgIndex = (() => {
      for (let i = 0; i < px.length; i += 4) if (((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]) === background) return i;
      return 0;
    })();
    const lb = luminance(bgIndex);
    let best = 1;
    for (let i = 0; i < px.length; i += 4) {
      const l = luminance(i);
      best = Math.max(best, (Math.max(l, lb) + 0.05) / (Math.min(l, lb) + 0.05));
    }
    return best;
  }, png);
  expect(ratio, "contrast of the text against its background").toBeGreaterThanOrEqual(minContrast);
}
