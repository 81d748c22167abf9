"use client";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { REFRESH_EVENT } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { useAppPathname } from "@/lib/router";
import { DRAG_REGION_ATTRIBUTE } from "@/lib/shell/window";
import { takeUsername } from "@/features/session/known-username";
import { forgetLabel, resolveLabel } from "./account-label";
import { barFor, PAGE_LINKS } from "./bar";
import { NotificationsMenu, useSignedInUser } from "./NotificationsMenu";

// The bar's glass reaches up behind the window's title strip.
const GLASS = {
  WebkitBackdropFilter: "blur(24px) saturate(1.5)",
  backdropFilter: "blur(24px) saturate(1.5)",
  background: "rgba(0, 0, 0, 0.3)",
  WebkitMaskImage: "linear-gradient(to bottom, black calc(100% - 14px), transparent)",
  maskImage: "linear-gradient(to bottom, black calc(100% - 14px), transparent)",
} as const;

function useAccountLabel(user: { id: string; email: string | null } | null): string | null {
  const [label, setLabel] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const restart = () => {
      forgetLabel();
      setRound((n) => n + 1);
    };
    window.addEventListener(REFRESH_EVENT, restart);
    const { data } = getBackendClient().auth.onAuthStateChange((event, session) => {
      if ((event === "SIGNED_IN" || event === "USER_UPDATED") && session && session.user.id !== user?.id) restart();
    });
    return () => {
      window.removeEventListener(REFRESH_EVENT, restart);
      data.subscription.unsubscribe();
    };
  }, [user?.id]);
  useEffect(() => {
    setLabel(null);
    if (!user) return;
    let cancelled = false;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    void resolveLabel(user.id, user.email, {
      async username(id) {
        const known = takeUsername(id);
        if (known) return known;
        const { data, error } = await getBackendClient().from("profiles").select("username").eq("id", id).maybeSingle();
        return error ? null : ((data as { username: string | null } | null)?.username ?? null);
      },
      sleep: (ms) =>
        new Promise((resolve) => {
          const t = setTimeout(() => {
            timers.delete(t);
            resolve();
          }, ms);
          timers.add(t);
        }),
      cancelled: () => cancelled,
    }).then((l) => {
      if (!cancelled && l !== null) setLabel(l);
    });
    return () => {
      cancelled = true;
      for (const t of timers) clearTimeout(t);
    };
  }, [user, round]);
  return label;
}

type Spots = Record<string, { left: number; width: number }>;

// Where each page link stands in the links' box.
function measureSpots(nav: HTMLElement): Spots {
  const spots: Spots = {};
  for (const el of nav.querySelectorAll<HTMLElement>("[data-link]")) spots[el.dataset.link ?? ""] = { left: el.offsetLeft, width: el.offsetWidth };
  return spots;
}

// `next`, or `old` when every place is the same, so that an unchanged
// measure draws nothing again.
function sameSpots(old: Spots | null, next: Spots): Spots {
  if (!old) return next;
  const keys = Object.keys(next);
  if (keys.length !== Object.keys(old).length) return next;
  return keys.every((k) => old[k] && old[k].left === next[k].left && old[k].width === next[k].width) ? old : next;
}

// The bar at the top of the main pages: the brand, the page links with the
// current one highlighted, "Upload", the notifications and the account
// link. It is also the window's drag region.
export function TopBar() {
  const path = useAppPathname();
  const bar = barFor(path);
  const user = useSignedInUser();
  const label = useAccountLabel(user);
  const linksRef = useRef<HTMLDivElement>(null);
  const [spots, setSpots] = useState<Spots | null>(null);

  useEffect(() => {
    const root = document.documentElement;
    if (bar) root.setAttribute("data-top-bar", "");
    else root.removeAttribute("data-top-bar");
  }, [bar]);
  useEffect(() => () => document.documentElement.removeAttribute("data-top-bar"), []);

  const current = bar?.current ?? null;
  // The links' places are measured once the bar is laid out and again
  // whenever their box changes size (the fonts arrive, the window narrows
  // past the links' breakpoint, the bar shows after a route without it), so
  // that a route change moves the highlight without laying out the new page
  // first to measure the links.
  useLayoutEffect(() => {
    const nav = linksRef.current;
    if (!nav || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setSpots((old) => sameSpots(old, measureSpots(nav))));
    ro.observe(nav);
    return () => ro.disconnect();
  }, []);
  const spot = current && spots ? spots[current] : undefined;
  useLayoutEffect(() => {
    // Not yet measured, or measured while the links were not drawn: the
    // places are taken now, before the frame.
    const nav = linksRef.current;
    if (nav && current && PAGE_LINKS.some((l) => l.key === current) && (!spot || spot.width === 0)) setSpots((old) => sameSpots(old, measureSpots(nav)));
  }, [current, spot]);
  const highlight = spot ?? null;

  const drag = { [DRAG_REGION_ATTRIBUTE]: "true" };
  return (
    // The menu stays mounted on routes without the bar, so that its list and
    // channel live as long as the page.
    <header hidden={!bar} className="sticky top-7 z-40" data-top-bar-header>
      <div aria-hidden data-glass="" className="pointer-events-none absolute inset-x-0 -top-7 bottom-0" style={GLASS} />
      <div {...drag} className="relative mx-auto flex h-14 max-w-6xl items-center gap-6 px-6">
        <AppLink href="/home" prefetch={false} className="text-base font-semibold tracking-tight text-white">
          Sonvex
        </AppLink>
        <nav ref={linksRef} className="relative hidden items-center gap-1 sm:flex" aria-label="Pages">
          {highlight && (
            <span
              aria-hidden
              className="absolute top-0 h-full rounded-full bg-white/10 transition-all duration-200 ease-out"
              style={{ left: highlight.left, width: highlight.width }}
            />
          )}
          {PAGE_LINKS.map((l) => (
            <AppLink
              key={l.key}
              href={l.href}
              prefetch={false}
              data-link={l.key}
              draggable={false}
              aria-current={current === l.key ? "page" : undefined}
              className={`relative rounded-full px-3 py-1.5 text-sm ${current === l.key ? "text-white" : "text-neutral-400 hover:text-white"}`}
            >
              {l.label}
            </AppLink>
          ))}
        </nav>
        <div className="ml-auto flex items-center gap-3">
          {bar?.upload && (
            <AppLink href="/tracks/upload" prefetch={false} className="rounded-full bg-white px-3.5 py-1.5 text-sm font-medium text-black hover:bg-neutral-200">
              Upload
            </AppLink>
          )}
          {user && <NotificationsMenu userId={user.id} />}
          {user && label !== null && (
            <AppLink
              href="/settings"
              prefetch={false}
              aria-current={current === "settings" ? "page" : undefined}
              className={`flex items-center gap-1.5 rounded-full px-3 py-1.5 text-sm ${current === "settings" ? "bg-white/10 text-white" : "text-neutral-300 hover:text-white"}`}
            >
              <span>{label}</span>
              <svg viewBox="0 0 24 24" className="h-4 w-4" aria-hidden fill="none" stroke="currentColor" strokeWidth={1.6}>
                <circle cx="12" cy="12" r="3" />
                <path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z" />
              </svg>
            </AppLink>
          )}
        </div>
      </div>
    </header>
  );
}
