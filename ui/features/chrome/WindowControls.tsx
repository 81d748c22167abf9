"use client";
import { useEffect, useState } from "react";
import { isNativeShell } from "@/lib/native";

// The page's own minimise, maximise and close buttons, drawn only in the
// desktop app on a system whose web view names Windows in its user agent
// (elsewhere the system's own title bar has them).
export function shouldShowWindowControls(native: boolean, userAgent: string): boolean {
  return native && /windows/i.test(userAgent);
}

type Action = "minimize" | "toggleMaximize" | "close";

async function run(action: Action) {
  try {
    const { getCurrentWindow } = await import("@/lib/shell/window");
    await getCurrentWindow()[action]();
  } catch {
    // not shown
  }
}

export function WindowControls() {
  const [shown, setShown] = useState(false);
  useEffect(() => setShown(shouldShowWindowControls(isNativeShell(), navigator.userAgent)), []);
  if (!shown) return null;
  const base = "group flex h-7 items-center justify-center text-[#555] hover:text-white";
  return (
    <div className="fixed right-0 top-0 z-[70] flex">
      <button type="button" aria-label="Minimize" className={`${base} w-11 hover:bg-white/[0.06]`} onClick={() => void run("minimize")}>
        <svg width="10" height="1" viewBox="0 0 10 1" aria-hidden>
          <rect width="10" height="1" fill="currentColor" />
        </svg>
      </button>
      <button type="button" aria-label="Maximize" className={`${base} w-11 hover:bg-white/[0.06]`} onClick={() => void run("toggleMaximize")}>
        <svg width="9" height="9" viewBox="0 0 9 9" aria-hidden>
          <rect x="0.5" y="0.5" width="8" height="8" fill="none" stroke="currentColor" />
        </svg>
      </button>
      <button type="button" aria-label="Close" className={`${base} w-12 hover:bg-red-600/75`} onClick={() => void run("close")}>
        <svg width="9" height="9" viewBox="0 0 9 9" aria-hidden>
          <path d="M0 0L9 9M9 0L0 9" stroke="currentColor" strokeWidth="1.5" />
        </svg>
      </button>
    </div>
  );
}
