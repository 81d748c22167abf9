import { describe, expect, it } from "vitest";
import { visibleRange } from "./windowed";

describe("the rows drawn of a long list", () => {
  it("cover the view and the overscan on both sides, within the list", () => {
    // Rows of 50 px, the list 200 px down the page, a view of 800 px.
    const cases: [string, number, { start: number; end: number }][] = [
      ["at the top", 0, { start: 0, end: 12 + 2 }],
      ["scrolled to row 100", 200 + 100 * 50, { start: 98, end: 100 + 16 + 2 }],
      ["near the end", 200 + 995 * 50, { start: 993, end: 1000 }],
      ["past the end", 200 + 5000 * 50, { start: 1000, end: 1000 }],
    ];
    for (const [what, scrollY, want] of cases) expect([what, visibleRange(scrollY, 800, 200, 50, 1000, 2)]).toEqual([what, want]);
  });

  it("draw nothing of an empty list", () => {
    expect(visibleRange(0, 800, 0, 50, 0)).toEqual({ start: 0, end: 0 });
  });
});
