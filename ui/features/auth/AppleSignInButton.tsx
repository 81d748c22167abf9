"use client";
import { useState } from "react";
import { openExternalUrl } from "@/lib/native";
import { APPLE_START_FAILED, appleAuthorizeUrl } from "./oauth";

// Sign in with Apple in the system browser; the browser's last redirect
// comes back to the program as a sonvex:// link.
export function AppleSignInButton({ onError }: { onError: (text: string) => void }) {
  const [waiting, setWaiting] = useState(false);
  const start = async () => {
    onError("");
    const url = await appleAuthorizeUrl();
    if (!url) {
      onError(APPLE_START_FAILED);
      return;
    }
    setWaiting(true);
    await openExternalUrl(url);
  };
  return (
    <button
      type="button"
      onClick={() => void start()}
      className="flex w-full items-center justify-center gap-2 rounded-full bg-white px-4 py-2.5 text-sm font-medium text-black"
    >
      <svg aria-hidden viewBox="0 0 24 24" className="h-4 w-4" fill="currentColor">
        <path d="M16.4 12.6c0-2.4 2-3.6 2.1-3.7-1.1-1.7-2.9-1.9-3.5-1.9-1.5-.2-2.9.9-3.7.9-.8 0-1.9-.9-3.2-.8-1.6 0-3.1 1-4 2.4-1.7 3-.4 7.3 1.2 9.7.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.1-.8s1.9.8 3.2.8 2.1-1.2 2.9-2.4c.9-1.3 1.3-2.6 1.3-2.7-.1 0-2.4-.9-2.4-3.9zM14 5.4c.7-.8 1.1-1.9 1-3-1 0-2.1.7-2.8 1.5-.6.7-1.2 1.8-1 2.9 1 .1 2.1-.6 2.8-1.4z" />
      </svg>
      {waiting ? "Finish signing in in your browser…" : "Continue with Apple"}
    </button>
  );
}
