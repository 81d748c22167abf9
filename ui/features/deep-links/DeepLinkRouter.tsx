"use client";
import { useEffect } from "react";
import { authCallbackRoute } from "@/features/auth/oauth";
import { useAppRouter } from "@/lib/router";
import { siteDomain } from "@/lib/settings";
import { handleLinks, type LinkEffects } from "./routing";

// Brings the main window forward; failures end the chain silently.
function bringForward(): void {
  void import("@/lib/shell/window")
    .then(async ({ getCurrentWindow }) => {
      const w = getCurrentWindow();
      await w.unminimize();
      await w.show();
      await w.setFocus();
    })
    .catch(() => {});
}

// Turns the links the program was started with, and those that later
// launches hand over, into routes of the page. Draws nothing.
export function DeepLinkRouter() {
  const router = useAppRouter();
  useEffect(() => {
    let gone = false;
    let unlisten: (() => Promise<void>) | null = null;
    const fx: LinkEffects = {
      siteDomain: siteDomain(),
      authRoute: (url) => authCallbackRoute(url),
      push: (route) => router.push(route),
      replace: (route) => router.replace(route),
      bringForward,
    };
    // Lists are handled in the order they came.
    let chain = Promise.resolve();
    const handle = (urls: string[] | null | undefined) => {
      if (!urls || gone) return;
      chain = chain.then(() => (gone ? undefined : handleLinks(urls, fx))).catch(() => {});
    };
    void (async () => {
      try {
        const plugin = await import("@/lib/shell/deep-link");
        let start: string[] | null = null;
        try {
          start = await plugin.getCurrent();
        } catch {
          start = null;
        }
        handle(start);
        const end = await plugin.onOpenUrl((urls) => handle(urls));
        if (gone) void end().catch(() => {});
        else unlisten = end;
      } catch {
        // Outside the desktop app there are no links to route.
      }
    })();
    return () => {
      gone = true;
      if (unlisten) void unlisten().catch(() => {});
    };
  }, [router]);
  return null;
}
