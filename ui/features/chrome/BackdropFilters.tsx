"use client";
import { useLayoutEffect } from "react";
import { drawsBackdropFilters } from "@/lib/native";

// Marks the document when the window draws no backdrop filters, so that
// the bars that rely on a blur behind them are drawn opaque instead.
export function BackdropFilters() {
  useLayoutEffect(() => {
    if (!drawsBackdropFilters()) document.documentElement.setAttribute("data-no-backdrop-filter", "");
  }, []);
  return null;
}
