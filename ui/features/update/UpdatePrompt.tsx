"use client";
import { useEffect, useRef, useState } from "react";
import { isNativeShell } from "@/lib/native";
import {
  afterCheck,
  CHECK_EVERY_MS,
  cardSubtitle,
  cardTitle,
  failureText,
  FIRST_CHECK_MS,
  isShown,
  percentage,
  withEvent,
  type Offer,
  type UpdateState,
} from "./update";

// Looks for a newer version shortly after start and every six hours, and
// offers to download, install and restart into it.
export function UpdatePrompt() {
  const [state, setState] = useState<UpdateState>({ kind: "idle" });
  const [dismissed, setDismissed] = useState<string | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;

  useEffect(() => {
    if (!isNativeShell()) return;
    let gone = false;
    const check = async () => {
      try {
        const { check: checkForUpdate } = await import("@/lib/shell/updater");
        const update = await checkForUpdate();
        if (!gone) setState((s) => afterCheck(s, update));
      } catch {
        // A failed check is tried again at the next interval.
      }
    };
    const first = setTimeout(() => void check(), FIRST_CHECK_MS);
    const every = setInterval(() => void check(), CHECK_EVERY_MS);
    return () => {
      gone = true;
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  if (!isShown(state, dismissed)) return null;

  const later = () => {
    const s = stateRef.current;
    if (s.kind !== "available" && s.kind !== "failed") return;
    setDismissed(s.update.version);
    setState({ kind: "available", update: s.update });
  };

  const install = async (update: Offer) => {
    let progress = { done: 0, total: null as number | null };
    setState({ kind: "downloading", update, ...progress });
    try {
      await update.downloadAndInstall((e) => {
        progress = withEvent(progress, e);
        setState({ kind: "downloading", update, ...progress });
      });
      setState({ kind: "restarting" });
      const { relaunch } = await import("@/lib/shell/process");
      await relaunch();
    } catch (e) {
      setState({ kind: "failed", update, message: failureText(e) });
    }
  };

  const pct = state.kind === "downloading" ? percentage(state.done, state.total) : null;
  return (
    <div role="status" className="fixed right-6 z-[80] w-80 rounded-2xl border border-white/10 bg-neutral-900/95 p-4 shadow-2xl backdrop-blur" style={{ bottom: "6.5rem" }}>
      <div className="flex gap-3">
        <svg viewBox="0 0 24 24" className="mt-0.5 h-5 w-5 shrink-0 text-sky-400" aria-hidden fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round">
          <path d="M12 4v11m-5-5 5 5 5-5M5 20h14" />
        </svg>
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium text-white">{cardTitle(state)}</p>
          <p className="mt-0.5 text-xs text-neutral-400">{cardSubtitle(state)}</p>
          {state.kind === "downloading" && (
            <div className="mt-3 h-1 overflow-hidden rounded-full bg-white/10" data-progress={pct ?? "unknown"}>
              {pct === null ? (
                <div className="h-full w-1/3 animate-pulse rounded-full bg-sky-400" />
              ) : (
                <div className="h-full rounded-full bg-sky-400 transition-[width]" style={{ width: `${pct}%` }} />
              )}
            </div>
          )}
          {(state.kind === "available" || state.kind === "failed") && (
            <div className="mt-3 flex justify-end gap-2">
              <button type="button" onClick={later} className="rounded-full px-3 py-1 text-xs text-neutral-300 hover:bg-white/10">
                Later
              </button>
              <button type="button" onClick={() => void install(state.update)} className="rounded-full bg-white px-3 py-1 text-xs font-medium text-black">
                {state.kind === "available" ? "Update now" : "Try again"}
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
