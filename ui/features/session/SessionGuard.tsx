"use client";
import { useEffect, useState, type ReactNode } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { useAppPathname, useAppRouter } from "@/lib/router";
import { keyStatus } from "@/features/keys/key-status";
import { logDebug } from "@/features/debug/log";
import { startUserBackgroundWork, stopUserBackgroundWork } from "./background";
import { checkRoute, getReadyUser, setReadyUser, showableAtOnce, SIGNED_OUT_EVENT, type GuardEffects } from "./guard";

const signedOut = () => window.dispatchEvent(new Event(SIGNED_OUT_EVENT));

function effects(): GuardEffects {
  const client = getBackendClient();
  return {
    async sessionUser() {
      const { data } = await client.auth.getSession();
      return data.session?.user.id ?? null;
    },
    async assurance() {
      const { data, error } = await client.auth.mfa.getAuthenticatorAssuranceLevel();
      return error || !data ? null : { currentLevel: data.currentLevel, nextLevel: data.nextLevel };
    },
    async username(userId) {
      const { data, error } = await client.from("profiles").select("username").eq("id", userId).maybeSingle();
      if (error) return undefined;
      return (data as { username: string | null } | null)?.username ?? null;
    },
    keyStatus,
    log: logDebug,
    startBackgroundWork: startUserBackgroundWork,
    signedOut,
  };
}

// Renders the page once the signed-in user may see it; otherwise leads the
// user to sign in, the second factor, a username or the key restore.
export function SessionGuard({ children }: { children: ReactNode }) {
  const path = useAppPathname();
  const router = useAppRouter();
  const [visible, setVisible] = useState(() => showableAtOnce(path));
  const [recheck, setRecheck] = useState(0);

  useEffect(() => {
    let current = true;
    setVisible(showableAtOnce(path));
    void checkRoute(path, effects()).then((outcome) => {
      // A check that a newer route change superseded neither shows nor
      // navigates: its redirect would take the user away from that route.
      if (!current) return;
      if (outcome.show) setVisible(true);
      else router.replace(outcome.replace);
    });
    return () => {
      current = false;
    };
  }, [path, router, recheck]);

  useEffect(() => {
    const { data } = getBackendClient().auth.onAuthStateChange((event, session) => {
      if (event === "SIGNED_OUT") {
        setReadyUser(null);
        stopUserBackgroundWork();
        signedOut();
        router.replace("/sign-in");
      } else if (event === "SIGNED_IN" && session && session.user.id !== getReadyUser()) {
        setReadyUser(null);
        setTimeout(() => setRecheck((n) => n + 1), 0);
      }
    });
    return () => data.subscription.unsubscribe();
  }, [router]);

  return visible ? <>{children}</> : null;
}
