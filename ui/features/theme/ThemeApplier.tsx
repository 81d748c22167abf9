"use client";
import { useEffect } from "react";
import { applyStoredTheme } from "./themes";

export function ThemeApplier() {
  useEffect(() => applyStoredTheme(), []);
  return null;
}
