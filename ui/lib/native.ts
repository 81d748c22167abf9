// What the pages use of the native side. The shell's modules (lib/shell/)
// are loaded on first use, so that a page in an ordinary browser never
// loads them.

import { hasShellBridge, shellDrawsBackdropFilters } from "@/lib/shell/bridge";

// Whether the page runs inside the desktop app's shell; decided afresh on
// every call.
export function isNativeShell(): boolean {
  return hasShellBridge();
}

// Whether the window draws backdrop filters (a blur behind a bar).
export function drawsBackdropFilters(): boolean {
  return shellDrawsBackdropFilters();
}

function asError(failure: unknown): Error {
  if (typeof failure === "string") return new Error(failure);
  if (failure instanceof Error) return new Error(failure.message);
  return new Error(String(failure));
}

// Calls one of the program's commands; a failure is an Error whose message
// is the command's own text.
export async function invokeCommand<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  const { invoke } = await import("@/lib/shell/core");
  try {
    return await invoke<T>(name, args);
  } catch (failure) {
    throw asError(failure);
  }
}

// Opens an address in the system's default handler; never fails.
export async function openExternalUrl(url: string): Promise<void> {
  try {
    const { openUrl } = await import("@/lib/shell/opener");
    await openUrl(url);
  } catch {
    window.open(url, "_blank", "noopener");
  }
}
