"use client";
import { useEffect, useState, type ReactNode } from "react";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { AppLink } from "@/lib/components/AppLink";
import { backendUrl } from "@/lib/settings";
import { countText } from "@/lib/text";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import {
  displayName,
  expiryText,
  formatAgo,
  invitesLine,
  isExpired,
  isPlaylistLink,
  loadShares,
  matches,
  publicAddress,
  revoke,
  withoutRevoked,
  type Filter,
  type ShareItem,
} from "./shares";

export const COPIED_MS = 2_000;
const FILTERS: { key: Filter; label: string }[] = [
  { key: "all", label: "All" },
  { key: "active", label: "Active" },
  { key: "expired", label: "Expired" },
];

const stroke = { fill: "none", stroke: "currentColor", strokeWidth: 1.7, strokeLinecap: "round", strokeLinejoin: "round" } as const;
const Svg = ({ children, className = "h-4 w-4" }: { children: ReactNode; className?: string }) => (
  <svg viewBox="0 0 24 24" className={className} aria-hidden {...stroke}>
    {children}
  </svg>
);

// Every share link the user has made, with its counters, expiry, PIN and
// invitations; copy, open or revoke each.
export function SharesPage() {
  const loaded = useCachedQuery("shares", () => loadShares());
  const [items, setItems] = useState<ShareItem[] | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [copied, setCopied] = useState<string | null>(null);
  // Links whose revocation runs; each one that ends clears only its own mark.
  const [revoking, setRevoking] = useState<ReadonlySet<string>>(new Set());
  const [unfolded, setUnfolded] = useState<string | null>(null);
  // A revocation that failed, shown on its own card.
  const [failures, setFailures] = useState<Record<string, string | null>>({});

  useEffect(() => {
    if (loaded) setItems(withoutRevoked(loaded.shares));
  }, [loaded]);
  useEffect(() => {
    if (copied === null) return;
    const t = setTimeout(() => setCopied(null), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  if (!loaded || items === null) {
    return (
      <main className="mx-auto max-w-4xl px-6 py-8" aria-busy>
        <div className="mb-6 h-8 w-48 animate-pulse rounded bg-white/10" />
        {[0, 1, 2, 3, 4].map((i) => (
          <div key={i} className="mb-3 h-16 animate-pulse rounded-xl bg-white/5" />
        ))}
      </main>
    );
  }

  const now = Date.now();
  const copy = async (s: ShareItem) => {
    try {
      await navigator.clipboard.writeText(publicAddress(s));
      setCopied(s.token);
    } catch {
      // Nothing to show: the address stays on the "Open link" button.
    }
  };
  const onRevoke = async (s: ShareItem) => {
    if (revoking.has(s.id)) return;
    setRevoking((r) => new Set(r).add(s.id));
    setFailures((f) => ({ ...f, [s.id]: null }));
    const done = await revoke(s);
    if (done === true) setItems((list) => (list ?? []).filter((x) => x.id !== s.id));
    else setFailures((f) => ({ ...f, [s.id]: done }));
    setRevoking((r) => {
      const next = new Set(r);
      next.delete(s.id);
      return next;
    });
  };
  const counts: Record<Filter, number> = {
    all: items.length,
    active: items.filter((s) => matches(s, "active", now)).length,
    expired: items.filter((s) => matches(s, "expired", now)).length,
  };
  const shown = items.filter((s) => matches(s, filter, now));

  return (
    <main className="mx-auto max-w-4xl px-6 py-8">
      <h1 className="text-2xl font-semibold text-white">Share links</h1>
      <p className="mt-1 text-sm text-neutral-400">Manage all links you&apos;ve sent out</p>
      {loaded.error ? (
        <LoadErrorView what="your share links" />
      ) : items.length === 0 ? (
        <div className="py-20 text-center">
          <p className="text-base text-white">No share links yet.</p>
          <p className="mt-1 text-sm text-neutral-400">
            Open any track or playlist and tap <b className="text-neutral-200">Share</b> to create one.
          </p>
          <AppLink href="/tracks" className="mt-4 inline-block text-sm text-sky-400 hover:text-sky-300">
            Go to library →
          </AppLink>
        </div>
      ) : (
        <>
          <div className="mt-6 flex gap-2" role="group" aria-label="Filter">
            {FILTERS.map((f) => (
              <button
                key={f.key}
                type="button"
                aria-pressed={filter === f.key}
                onClick={() => setFilter(f.key)}
                className={`rounded-full px-3 py-1 text-sm ${filter === f.key ? "bg-white text-black" : "bg-white/10 text-neutral-300 hover:bg-white/15"}`}
              >
                {f.label} ({counts[f.key]})
              </button>
            ))}
          </div>
          {shown.length === 0 ? (
            <p className="py-12 text-center text-sm text-neutral-400">No {filter} links.</p>
          ) : (
            <ul className="mt-4 space-y-3">
              {shown.map((s) => (
                <ShareCard
                  key={s.id}
                  s={s}
                  now={now}
                  copied={copied === s.token}
                  revoking={revoking.has(s.id)}
                  failure={failures[s.id] ?? null}
                  unfolded={unfolded === s.id}
                  onCopy={() => void copy(s)}
                  onRevoke={() => void onRevoke(s)}
                  onFold={() => setUnfolded((u) => (u === s.id ? null : s.id))}
                />
              ))}
            </ul>
          )}
        </>
      )}
    </main>
  );
}

type CardProps = {
  s: ShareItem;
  now: number;
  copied: boolean;
  revoking: boolean;
  failure: string | null;
  unfolded: boolean;
  onCopy(): void;
  onRevoke(): void;
  onFold(): void;
};

function Counters({ s }: { s: ShareItem }) {
  return (
    <>
      <span title="Views">{countText(s.view_count, "view", "views")}</span>
      {s.play_count > 0 && <span title="Plays">{countText(s.play_count, "play", "plays")}</span>}
      {s.download_count > 0 && <span title="Downloads">{s.download_count} DL</span>}
    </>
  );
}

function ShareCard({ s, now, copied, revoking, failure, unfolded, onCopy, onRevoke, onFold }: CardProps) {
  const expiry = expiryText(s, now);
  const iconButton = "flex h-8 w-8 items-center justify-center rounded-full text-neutral-300 hover:bg-white/10 hover:text-white disabled:opacity-50";
  const anyCounter = s.view_count > 0 || s.play_count > 0 || s.download_count > 0;
  return (
    <li className={`rounded-xl border border-white/10 bg-white/[0.03] p-3 ${isExpired(s, now) ? "opacity-50" : ""}`} data-share={s.id}>
      <div className="flex items-center gap-3">
        {s.cover ? (
          // eslint-disable-next-line @next/next/no-img-element
          <img src={`${backendUrl()}/storage/v1/object/public/covers/${s.cover}`} alt="" className="h-11 w-11 rounded-md object-cover" />
        ) : (
          <span className="block h-11 w-11 shrink-0 overflow-hidden rounded-md">
            <DefaultCover playlist={isPlaylistLink(s)} />
          </span>
        )}
        <div className="min-w-0 flex-1">
          <p className="flex items-center gap-2 truncate text-sm text-white">
            <span className="truncate">{displayName(s)}</span>
            {s.label && s.title && <span className="truncate text-neutral-500">{s.title}</span>}
            {isPlaylistLink(s) && <span className="rounded bg-white/10 px-1.5 text-[10px] uppercase text-neutral-300">Playlist</span>}
            {s.has_pin && <span className="rounded bg-white/10 px-1.5 text-[10px] uppercase text-neutral-300">PIN</span>}
          </p>
          <p className="mt-0.5 flex flex-wrap gap-x-2 text-xs text-neutral-400">
            <span>{formatAgo(s.created_at, now)}</span>
            {expiry && <span className={expiry.expired ? "text-red-400" : ""}>{expiry.text}</span>}
            {s.invites.length > 0 && (
              <button type="button" onClick={onFold} className="hover:text-white">
                {invitesLine(s.invites)}
              </button>
            )}
          </p>
        </div>
        <div className="hidden gap-3 text-xs text-neutral-400 sm:flex">
          <Counters s={s} />
        </div>
        <div className="flex items-center">
          <button type="button" title="Copy link" aria-label="Copy link" onClick={onCopy} className={iconButton}>
            {copied ? (
              <Svg className="h-4 w-4 text-green-400">
                <path d="m5 12 5 5 9-10" />
              </Svg>
            ) : (
              <Svg>
                <rect x="9" y="9" width="11" height="11" rx="2" />
                <path d="M5 15V5a2 2 0 0 1 2-2h8" />
              </Svg>
            )}
          </button>
          <a href={publicAddress(s)} target="_blank" rel="noopener noreferrer" title="Open link" aria-label="Open link" className={iconButton}>
            <Svg>
              <path d="M14 4h6v6m0-6-9 9M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" />
            </Svg>
          </a>
          <button type="button" title="Revoke link" aria-label="Revoke link" onClick={onRevoke} disabled={revoking} className={iconButton}>
            <Svg className={`h-4 w-4 ${revoking ? "animate-spin" : ""}`}>
              {revoking ? <path d="M12 3a9 9 0 1 0 9 9" /> : <path d="M4 7h16M9 7V4h6v3m-8 0 1 13h8l1-13" />}
            </Svg>
          </button>
        </div>
      </div>
      {failure && (
        <p role="alert" className="mt-2 pl-14 text-xs text-red-400">
          {failure}
        </p>
      )}
      {anyCounter && (
        <div className="mt-2 flex gap-3 pl-14 text-xs text-neutral-400 sm:hidden">
          <Counters s={s} />
        </div>
      )}
      {unfolded && (
        <ul className="mt-2 space-y-1 pl-14 text-xs">
          {s.invites.map((i) => (
            <li key={i.email} className="flex justify-between gap-3">
              <span className="text-neutral-300">{i.email}</span>
              {i.opened_at ? <span className="text-green-400">Opened {formatAgo(i.opened_at, now)}</span> : <span className="text-neutral-500">Not opened</span>}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}
