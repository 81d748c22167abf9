"use client";
import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";

// The signed-in user's id once the session is read; null before and
// without one.
export function useUserId(): string | null {
  const [userId, setUserId] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void getBackendClient()
      .auth.getSession()
      .then(({ data }) => {
        if (live) setUserId(data.session?.user.id ?? null);
      });
    return () => {
      live = false;
    };
  }, []);
  return userId;
}
