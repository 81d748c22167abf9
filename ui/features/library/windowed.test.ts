import { describe, expect, it } from "vitest";
import { firstRange, visibleRange } from "./windowed";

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

  it("first hold one view of rows from the top, however far down the list starts", () => {
    // An 820 px view shows parts of 16 rows of 52 px (15 whole, 40 px of one
    // more), one 800 px view exactly 16 rows of 50 px.
    const cases: [number, number, number, { start: number; end: number }][] = [
      [820, 52, 1000, { start: 0, end: 16 }],
      [800, 50, 1000, { start: 0, end: 16 }],
      [820, 52, 61, { start: 0, end: 16 }],
      [820, 52, 10, { start: 0, end: 10 }],
      [0, 52, 1000, { start: 0, end: 0 }],
    ];
    for (const [view, row, count, want] of cases) expect([view, row, count, firstRange(view, row, count)]).toEqual([view, row, count, want]);
    // It is the view's range at the top for a list starting at the top.
    expect(firstRange(820, 52, 1000)).toEqual(visibleRange(0, 820, 0, 52, 1000, 0));
  });

  it("first hold only the rows in view below where the list last started", () => {
    // 238 px down an 820 px view: 582 px of rows of 52 px, 11 whole and 10
    // px of a twelfth.
    const cases: [number, number, { start: number; end: number }][] = [
      [238, 1000, { start: 0, end: 12 }],
      [220, 1000, { start: 0, end: 12 }],
      [300, 1000, { start: 0, end: 10 }],
      [238, 5, { start: 0, end: 5 }],
      [820, 1000, { start: 0, end: 0 }],
      [900, 1000, { start: 0, end: 0 }],
      [-40, 1000, { start: 0, end: 16 }],
    ];
    for (const [top, count, want] of cases) expect([top, count, firstRange(820, 52, count, top)]).toEqual([top, count, want]);
  });
});
