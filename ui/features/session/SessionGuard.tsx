"use client";
import { useEffect, useState, type ReactNode } from "react";
import { startQueries } from "@/lib/backend/cached-query";
import { getBackendClient, loadBackendClient } from "@/lib/backend/client";
import { useAppPathname, useAppRouter } from "@/lib/router";
import { keyStatus } from "@/features/keys/key-status";
import { logDebug } from "@/features/debug/log";
import { isNativeShell } from "@/lib/native";
import { firstQueries } from "./first-queries";
import { rememberUsername } from "./known-username";
import { startUserBackgroundWork, stopUserBackgroundWork } from "./background";
import { checkRoute, getReadyUser, setReadyUser, showableAtOnce, signInNeedsRecheck, SIGNED_OUT_EVENT, type GuardEffects } from "./guard";

const signedOut = () => window.dispatchEvent(new Event(SIGNED_OUT_EVENT));

function effects(path: string): GuardEffects {
  return {
    async sessionUser() {
      // The client's library arrives after the first render; the checks
      // after this one find it loaded.
      const client = await loadBackendClient();
      const { data } = await client.auth.getSession();
      const user = data.session?.user;
      // The page's own queries need only the session; they need not wait
      // for the checks below.
      if (user) startQueries(firstQueries(path), client, user);
      return user?.id ?? null;
    },
    async assurance() {
      const { data, error } = await getBackendClient().auth.mfa.getAuthenticatorAssuranceLevel();
      return error || !data ? null : { currentLevel: data.currentLevel, nextLevel: data.nextLevel };
    },
    async username(userId) {
      const { data, error } = await getBackendClient().from("profiles").select("username").eq("id", userId).maybeSingle();
      if (error) return undefined;
      const username = (data as { username: string | null } | null)?.username ?? null;
      if (username) rememberUsername(userId, username);
      return username;
    },
    keyStatus,
    keySetupHere: isNativeShell,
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
  // The route whose check let it show. A new route shows at once only where
  // a ready user may see it so; otherwise it waits for its own check, and is
  // not drawn meanwhile on the strength of the route before it (it would be
  // taken away again when its check starts, losing whatever was typed into
  // it, and drawn anew when the check passes).
  const [shown, setShown] = useState<string | null>(() => (showableAtOnce(path) ? path : null));
  const [recheck, setRecheck] = useState(0);

  useEffect(() => {
    let current = true;
    setShown(showableAtOnce(path) ? path : null);
    void checkRoute(path, effects(path)).then((outcome) => {
      // A check that a newer route change superseded neither shows nor
      // navigates: its redirect would take the user away from that route.
      if (!current) return;
      if (outcome.show) setShown(path);
      else router.replace(outcome.replace);
    });
    return () => {
      current = false;
    };
  }, [path, router, recheck]);

  useEffect(() => {
    let gone = false;
    let unsubscribe = () => {};
    void loadBackendClient().then((client) => {
      if (gone) return;
      const { data } = client.auth.onAuthStateChange((event, session) => {
        if (event === "SIGNED_OUT") {
          setReadyUser(null);
          stopUserBackgroundWork();
          signedOut();
          router.replace("/sign-in");
        } else if (event === "SIGNED_IN" && session && session.user.id !== getReadyUser()) {
          setReadyUser(null);
          const user = session.user.id;
          setTimeout(() => {
            void signInNeedsRecheck(user).then((again) => {
              if (again) setRecheck((n) => n + 1);
            });
          }, 0);
        }
      });
      unsubscribe = () => data.subscription.unsubscribe();
    });
    return () => {
      gone = true;
      unsubscribe();
    };
  }, [router]);

  return shown === path || showableAtOnce(path) ? <>{children}</> : null;
}
