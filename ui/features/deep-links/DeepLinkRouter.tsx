"use client";
import { useEffect, useRef } from "react";
import { authCallbackRoute } from "@/features/auth/oauth";
import { loadBackendClient } from "@/lib/backend/client";
import { useAppPathname, useAppRouter } from "@/lib/router";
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
  const path = useAppPathname();
  // The page starts on "/", which the session guard always leaves for the
  // route the account's state calls for. A start-up link pushed before that
  // redirect has landed would be overtaken by it (the later navigation
  // wins), so start-up links wait until the page has left "/".
  const leftStart = useRef<{ done: boolean; wait: Promise<void>; resolve: () => void } | null>(null);
  if (leftStart.current === null) {
    let resolve = () => {};
    const wait = new Promise<void>((r) => (resolve = r));
    leftStart.current = { done: false, wait, resolve };
  }
  useEffect(() => {
    const l = leftStart.current!;
    if (path !== "/" && !l.done) {
      l.done = true;
      l.resolve();
    }
  }, [path]);

  useEffect(() => {
    let gone = false;
    let unlisten: (() => Promise<void>) | null = null;
    const fx: LinkEffects = {
      siteDomain: siteDomain(),
      // A link may come in before the session guard has loaded the client.
      authRoute: async (url) => authCallbackRoute(url, await loadBackendClient()),
      push: (route) => router.push(route),
      replace: (route) => router.replace(route),
      bringForward,
    };
    // Lists are handled in the order they came.
    let chain = Promise.resolve();
    const run = (urls: string[]) => (gone ? undefined : handleLinks(urls, fx));
    const handle = (urls: string[] | null | undefined) => {
      if (!urls || gone) return;
      chain = chain.then(() => run(urls)).catch(() => {});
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
        if (start && start.length > 0) {
          // Later links queue behind the start-up list.
          const startUp = start;
          const left = leftStart.current!.wait;
          chain = chain.then(() => left).then(() => run(startUp)).catch(() => {});
        }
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
