"use client";
// Holds the page body still while a dialog is open. Several dialogs may hold
// it at once, closing in any order: the first one saves the body's overflow
// style, the last one to close puts it back.

import { useEffect } from "react";

let holders = 0;
let saved = "";

export function useBodyScrollLock(): void {
  useEffect(() => {
    const body = document.body;
    if (holders === 0) saved = body.style.overflow;
    holders += 1;
    body.style.overflow = "hidden";
    return () => {
      holders -= 1;
      if (holders === 0) body.style.overflow = saved;
    };
  }, []);
}
