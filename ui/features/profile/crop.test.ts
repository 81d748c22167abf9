import { describe, expect, it } from "vitest";
import { CENTRE, clampOffset, dragTo, initialCrop, outputRect, pinchTo, scaleOf, wheelZoom, zoomAround } from "./crop";

describe("the crop of a 1000 by 500 picture", () => {
  it("starts at scale 0.52, fills the viewport's height and is centred across", () => {
    const c = initialCrop(1000, 500);
    expect(c.base).toBeCloseTo(0.52, 10);
    expect(c.zoom).toBe(1);
    expect([c.x, c.y]).toEqual([-130, 0]);
    expect(c.height * scaleOf(c)).toBe(260);
  });

  it.each([
    ["far right", 1000, 1000, [0, 0]],
    ["far left", -1000, -1000, [-260, 0]],
    ["a little", 30, 0, [-100, 0]],
  ])("dragged %s stays over the whole viewport", (_what, dx, dy, offset) => {
    const c = initialCrop(1000, 500);
    const moved = dragTo(c, { pointer: { x: 100, y: 100 }, x: c.x, y: c.y }, { x: 100 + dx, y: 100 + dy });
    expect([moved.x, moved.y]).toEqual(offset);
  });

  it("exports the whole picture onto the 500 square where the viewport shows it", () => {
    const c = initialCrop(1000, 500);
    expect(outputRect(c)).toEqual({ dx: -250, dy: 0, dw: 1000, dh: 500 });
    const zoomed = zoomAround(c, 2, CENTRE);
    const r = outputRect(zoomed);
    // The viewport's centre stays the picture's centre: a 2000 by 1000 drawing centred on 250.
    expect(r.dw).toBeCloseTo(2000, 6);
    expect(r.dh).toBeCloseTo(1000, 6);
    expect(r.dx + r.dw / 2).toBeCloseTo(250, 6);
    expect(r.dy + r.dh / 2).toBeCloseTo(250, 6);
  });
});

describe("the zoom", () => {
  it.each([
    ["a wheel far out", (c: ReturnType<typeof initialCrop>) => wheelZoom(c, 100_000, CENTRE), 1],
    ["a wheel far in", (c: ReturnType<typeof initialCrop>) => wheelZoom(c, -100_000, CENTRE), 4],
    ["the slider below 1", (c: ReturnType<typeof initialCrop>) => zoomAround(c, 0.2, CENTRE), 1],
    ["the slider above 4", (c: ReturnType<typeof initialCrop>) => zoomAround(c, 9, CENTRE), 4],
    ["a pinch apart", (c: ReturnType<typeof initialCrop>) => pinchTo(c, { distance: 10, mid: CENTRE, zoom: 1, x: c.x, y: c.y }, 1000), 4],
    ["a pinch together", (c: ReturnType<typeof initialCrop>) => pinchTo(c, { distance: 100, mid: CENTRE, zoom: 2, x: c.x, y: c.y }, 1), 1],
  ])("%s stays within 1 to 4", (_what, step, zoom) => {
    const c = step(initialCrop(800, 600));
    expect(c.zoom).toBe(zoom);
    expect(clampOffset(c)).toEqual(c);
  });

  it("keeps the picture point under the pointer in place", () => {
    const c = initialCrop(600, 600);
    const p = { x: 200, y: 60 };
    const before = { x: (p.x - c.x) / scaleOf(c), y: (p.y - c.y) / scaleOf(c) };
    const z = wheelZoom(c, -200, p);
    expect(z.zoom).toBeCloseTo(Math.exp(0.4), 10);
    expect((p.x - z.x) / scaleOf(z)).toBeCloseTo(before.x, 8);
    expect((p.y - z.y) / scaleOf(z)).toBeCloseTo(before.y, 8);
  });
});
