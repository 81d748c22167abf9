"use client";
import { useEffect } from "react";

// Text fields keep the web view's edit menu; everywhere else a right click
// opens nothing.
export function allowsContextMenu(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('input, textarea, [contenteditable="true"]') !== null;
}

export function ContextMenuBlocker() {
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (!allowsContextMenu(e.target)) e.preventDefault();
    };
    document.addEventListener("contextmenu", onMenu);
    return () => document.removeEventListener("contextmenu", onMenu);
  }, []);
  return null;
}
