"use client";
import { installApiBridge } from "@/lib/api-bridge";

// Installs the page's fetch for the product web site's API as soon as the
// layout's scripts are evaluated, before anything of the layout renders.
installApiBridge();

export function ApiBridgeInstaller() {
  return null;
}
