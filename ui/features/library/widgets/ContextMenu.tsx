"use client";
// The box of a track or playlist menu, on the body's layer above
// everything, placed by placeMenu once it is measured.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { bottomLimit, placeMenu, type Placement } from "./menu-placement";

export function ContextMenu({ x, y, minWidth = 180, children }: { x: number; y: number; minWidth?: number; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Placement | null>(null);
  const [mounted, setMounted] = useState(false);

  useEffect(() => setMounted(true), []);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const W = window.innerWidth;
    const H = window.innerHeight;
    const r = el.getBoundingClientRect();
    const B = bottomLimit(W, H, (px, py) => document.elementFromPoint(px, py));
    setPlace(placeMenu({ x, y, w: r.width, h: el.scrollHeight, W, B }));
  }, [x, y, mounted]);

  if (!mounted) return null;
  return createPortal(
    <div
      ref={box}
      role="menu"
      // A press inside the menu never reaches the document's closer. It is
      // stopped here, after the entries' own handlers ran: stopped natively
      // on the box, it would never reach React's listener either.
      onMouseDown={(e) => e.stopPropagation()}
      className="fixed z-[1000] overflow-y-auto rounded-xl border border-white/10 bg-black/95 py-1 text-sm text-white shadow-2xl backdrop-blur-xl"
      style={{
        minWidth,
        left: place?.left ?? x,
        top: place?.top ?? y,
        maxHeight: place?.maxHeight ?? window.innerHeight - 16,
        visibility: place ? "visible" : "hidden",
      }}
    >
      {children}
    </div>,
    document.body,
  );
}

// One entry; it acts on mouse-down.
export function ContextMenuItem({ onSelect, children, disabled }: { onSelect?: () => void; children: ReactNode; disabled?: boolean }) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-white/10 disabled:cursor-default disabled:hover:bg-transparent"
      onMouseDown={(e) => {
        if (e.button !== 0 || !onSelect) return;
        onSelect();
      }}
    >
      {children}
    </button>
  );
}

// Closes an open menu on any press in the document and any scroll.
export function useMenuCloser(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    document.addEventListener("mousedown", close);
    window.addEventListener("scroll", close, true);
    return () => {
      document.removeEventListener("mousedown", close);
      window.removeEventListener("scroll", close, true);
    };
  }, [open, close]);
}
