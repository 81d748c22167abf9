"use client";
// The router the pages navigate with: every target goes through
// resolveAppLink, so web-site paths open the page's own routes and external
// ones the system's browser; refresh also tells every view to reload.

import { useMemo } from "react";
import { usePathname, useRouter, useSearchParams } from "next/navigation";
import { canonicalPath, resolveAppLink } from "@/lib/links";
import { openExternalUrl } from "@/lib/native";
import { REFRESH_EVENT } from "@/lib/backend/cached-query";

export { useSearchParams };

type FrameworkRouter = ReturnType<typeof useRouter>;
type NavigateOptions = Parameters<FrameworkRouter["push"]>[1];
type PrefetchOptions = Parameters<FrameworkRouter["prefetch"]>[1];

export type AppRouter = FrameworkRouter;

export function wrapRouter(router: FrameworkRouter): AppRouter {
  const go = (how: "push" | "replace") => (target: string, options?: NavigateOptions) => {
    const link = resolveAppLink(target);
    if (link.external) {
      void openExternalUrl(link.url);
      return;
    }
    router[how](link.url, options);
  };
  return {
    ...router,
    push: go("push"),
    replace: go("replace"),
    refresh: () => {
      window.dispatchEvent(new Event(REFRESH_EVENT));
      router.refresh();
    },
    prefetch: (target: string, options?: PrefetchOptions) => {
      const link = resolveAppLink(target);
      if (!link.external) router.prefetch(link.url, options);
    },
  };
}

export function useAppRouter(): AppRouter {
  const router = useRouter();
  return useMemo(() => wrapRouter(router), [router]);
}

// The current route as the page names it: "/tracks/<id>" and
// "/playlists/<id>" for the track and playlist pages.
export function useAppPathname(): string {
  const pathname = usePathname() ?? "/";
  const id = useSearchParams()?.get("id");
  return canonicalPath(pathname, id);
}
