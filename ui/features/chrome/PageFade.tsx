"use client";
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useAppPathname } from "@/lib/router";

// Fades the routed page in on every route change after the first.
export function PageFade({ children }: { children: ReactNode }) {
  const path = useAppPathname();
  const ref = useRef<HTMLDivElement>(null);
  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const el = ref.current;
    if (!el) return;
    el.style.transition = "none";
    el.style.opacity = "0";
    const frame = requestAnimationFrame(() => {
      el.style.transition = "opacity 160ms ease";
      el.style.opacity = "1";
    });
    return () => cancelAnimationFrame(frame);
  }, [path]);
  return <div ref={ref}>{children}</div>;
}
