"use client";
// The key status of the signed-in user for pages that tell where the
// missing key shows, and the link to the setup view.

import { useEffect, useState } from "react";
import { AppLink } from "@/lib/components/AppLink";
import { keyStatus, type KeyStatus } from "./key-status";
import { SETUP_LINK_TEXT, SETUP_PATH } from "./setup-offer";

// null until it is known (and without a user).
export function useKeyStatus(userId: string | null): KeyStatus | null {
  const [status, setStatus] = useState<{ user: string; status: KeyStatus } | null>(null);
  useEffect(() => {
    if (!userId) return;
    let live = true;
    void keyStatus(userId).then((s) => {
      if (live) setStatus({ user: userId, status: s });
    });
    return () => {
      live = false;
    };
  }, [userId]);
  return status && status.user === userId ? status.status : null;
}

export function KeySetupLink({ className = "" }: { className?: string }) {
  return (
    <AppLink href={SETUP_PATH} className={`whitespace-nowrap font-medium text-white underline underline-offset-2 hover:text-white/80 ${className}`}>
      {SETUP_LINK_TEXT}
    </AppLink>
  );
}
