"use client";
// The username field's availability check, as the setup page and the
// settings card both run it: the status mark beside the field, and the
// lookup once typing pauses.
import { useEffect, useRef, useState } from "react";
import type { UsernameStatus } from "./username";

export type UsernameAnswer = "available" | "taken" | null;

// Spinner while checking, a tick when free, a cross when taken.
export function UsernameStatusMark({ status }: { status: UsernameStatus }) {
  return (
    <span aria-hidden data-status={status} className="w-5 text-center">
      {status === "checking" ? <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-white/40 border-t-transparent" /> : null}
      {status === "available" ? <span className="text-green-400">✓</span> : null}
      {status === "taken" ? <span className="text-red-400">✕</span> : null}
    </span>
  );
}

// The field's status. `update` sets the status a change has at once; on
// "checking" it asks `lookup` once no other change came for `delayMs`.
// Only the latest change's answer counts, and a null answer leaves
// "checking" until the next change.
export function useUsernameCheck(lookup: (name: string) => Promise<UsernameAnswer>, delayMs: number) {
  const [status, setStatus] = useState<UsernameStatus>("idle");
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(0);

  useEffect(
    () => () => {
      if (pending.current) clearTimeout(pending.current);
    },
    [],
  );

  // Drops the waiting lookup and any answer still on its way.
  const cancel = () => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    latest.current++;
  };

  const update = (name: string, next: UsernameStatus) => {
    cancel();
    const run = latest.current;
    setStatus(next);
    if (next !== "checking") return;
    pending.current = setTimeout(() => {
      void lookup(name).then((answer) => {
        if (run === latest.current && answer !== null) setStatus(answer);
      });
    }, delayMs);
  };

  const reset = () => {
    cancel();
    setStatus("idle");
  };

  return { status, update, reset };
}
