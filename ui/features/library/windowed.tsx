"use client";
// A long list of rows of one fixed height, drawn lazily: only the rows near
// the window's view are in the document, between two spacers that keep the
// list its full height, so the page scrolls and looks as if all were there.

import { startTransition, useLayoutEffect, useRef, useState, type ReactNode } from "react";

// Rows drawn beyond the view on each side.
export const OVERSCAN = 20;
// Below this many rows every row is drawn.
export const WINDOW_FROM = 60;

export type Range = { start: number; end: number };

// The rows [start, end) that meet the view widened by `overscan` rows, for
// a list whose top lies `listTop` pixels below the document's top.
export function visibleRange(scrollY: number, viewport: number, listTop: number, rowHeight: number, count: number, overscan = OVERSCAN): Range {
  const first = Math.floor((scrollY - listTop) / rowHeight) - overscan;
  const last = Math.ceil((scrollY + viewport - listTop) / rowHeight) + overscan;
  const start = Math.max(0, Math.min(count, first));
  const end = Math.max(start, Math.min(count, last));
  return { start, end };
}

// The rows of a list just mounted at the document's top: those a view of
// `viewport` pixels can show of a list starting `listTop` pixels down (0:
// wherever it starts below).
export function firstRange(viewport: number, rowHeight: number, count: number, listTop = 0): Range {
  return { start: 0, end: Math.max(0, Math.min(count, Math.ceil((viewport - Math.max(0, listTop)) / rowHeight))) };
}

// Where each list (by label) started in the document when it was last
// mounted, before anything above it had loaded: its next mount starts from
// there too, so that the first frame draws only the rows in view. A list
// that starts higher this time still has its missing rows drawn before that
// frame.
const mountTops = new Map<string, number>();

const covers = (r: Range, need: Range) => need.start >= need.end || (r.start <= need.start && r.end >= need.end);

export function WindowedRows({ count, rowHeight, render, label }: { count: number; rowHeight: number; render: (index: number) => ReactNode; label: string }) {
  const box = useRef<HTMLDivElement>(null);
  // The first frame draws no more than the view can show: the overscan
  // follows once that frame is out, so that a route change lays out a
  // screenful of rows, not three.
  const [range, setRange] = useState<Range>(() => firstRange(typeof window === "undefined" ? 0 : window.innerHeight, rowHeight, count, mountTops.get(label)));
  const drawn = useRef(range);
  const placed = useRef(false);

  useLayoutEffect(() => {
    let frame = 0;
    let after = 0;
    const measure = (overscan?: number) => {
      const el = box.current;
      if (!el) return null;
      const listTop = el.getBoundingClientRect().top + window.scrollY;
      if (!placed.current) mountTops.set(label, listTop);
      placed.current = true;
      return visibleRange(window.scrollY, window.innerHeight, listTop, rowHeight, count, overscan);
    };
    const update = () => {
      frame = 0;
      const next = measure();
      if (next) setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
    };
    const soon = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    // Rows missing from the view are drawn before this frame; the rest
    // waits for the frame after it, at a priority that lets input and the
    // page's other work go first.
    const seen = measure(0);
    if (seen === null || covers(drawn.current, seen)) after = requestAnimationFrame(() => (after = requestAnimationFrame(() => startTransition(update))));
    else update();
    window.addEventListener("scroll", soon, { passive: true });
    window.addEventListener("resize", soon);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      if (after) cancelAnimationFrame(after);
      window.removeEventListener("scroll", soon);
      window.removeEventListener("resize", soon);
    };
  }, [count, rowHeight, label]);

  // A list just shortened draws what is left of the old range until the
  // range follows.
  const end = Math.min(range.end, count);
  const start = Math.min(range.start, end);
  drawn.current = { start, end };
  const rows: ReactNode[] = [];
  for (let i = start; i < end; i++) rows.push(render(i));
  return (
    <div ref={box} role="list" aria-label={label} aria-rowcount={count}>
      <div aria-hidden="true" style={{ height: start * rowHeight }} />
      {rows}
      <div aria-hidden="true" style={{ height: (count - end) * rowHeight }} />
    </div>
  );
}

// Every row, for lists short enough to draw whole.
export function AllRows({ children, label }: { children: ReactNode; label: string }) {
  return (
    <div role="list" aria-label={label}>
      {children}
    </div>
  );
}
