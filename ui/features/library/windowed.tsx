"use client";
// A long list of rows of one fixed height, drawn lazily: only the rows near
// the window's view are in the document, between two spacers that keep the
// list its full height, so the page scrolls and looks as if all were there.

import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

// Rows drawn beyond the view on each side.
export const OVERSCAN = 20;
// Below this many rows every row is drawn.
export const WINDOW_FROM = 300;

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

export function WindowedRows({ count, rowHeight, render, label }: { count: number; rowHeight: number; render: (index: number) => ReactNode; label: string }) {
  const box = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState<Range>(() => ({ start: 0, end: Math.min(count, 2 * OVERSCAN + 20) }));

  useLayoutEffect(() => {
    let frame = 0;
    const update = () => {
      frame = 0;
      const el = box.current;
      if (!el) return;
      const listTop = el.getBoundingClientRect().top + window.scrollY;
      const next = visibleRange(window.scrollY, window.innerHeight, listTop, rowHeight, count);
      setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
    };
    const soon = () => {
      if (!frame) frame = requestAnimationFrame(update);
    };
    update();
    window.addEventListener("scroll", soon, { passive: true });
    window.addEventListener("resize", soon);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener("scroll", soon);
      window.removeEventListener("resize", soon);
    };
  }, [count, rowHeight]);

  const rows: ReactNode[] = [];
  for (let i = range.start; i < range.end; i++) rows.push(render(i));
  return (
    <div ref={box} role="list" aria-label={label} aria-rowcount={count}>
      <div aria-hidden="true" style={{ height: range.start * rowHeight }} />
      {rows}
      <div aria-hidden="true" style={{ height: (count - range.end) * rowHeight }} />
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
