// Where a context menu opens: at the pointer, to the left or upwards where
// it would not fit, at least 8 pixels inside the window, and above a fixed
// bar along the bottom (the player bar).

export const EDGE = 8;

export type Placement = { left: number; top: number; maxHeight: number };

// The lowest line the menu may reach: the window's height, or the top of a
// fixed element in the lower half of the window found under the points
// probed along its bottom edge.
export function bottomLimit(W: number, H: number, elementAt: (x: number, y: number) => Element | null): number {
  let B = H;
  for (const x of [EDGE, W / 2, W - EDGE]) {
    let el = elementAt(x, H - 2);
    while (el && el !== document.body && el !== document.documentElement) {
      if (getComputedStyle(el).position === "fixed") {
        const top = el.getBoundingClientRect().top;
        if (top > H / 2) B = Math.min(B, top);
        break;
      }
      el = el.parentElement;
    }
  }
  return B;
}

export function placeMenu(o: { x: number; y: number; w: number; h: number; W: number; B: number }): Placement {
  let left = o.x + o.w > o.W - EDGE ? o.x - o.w : o.x;
  left = Math.max(EDGE, Math.min(left, o.W - o.w - EDGE));
  const used = Math.min(o.h, o.B - 16);
  let top = o.y + used > o.B - EDGE ? o.y - used : o.y;
  top = Math.max(EDGE, Math.min(top, o.B - used - EDGE));
  return { left, top, maxHeight: o.B - 16 };
}
