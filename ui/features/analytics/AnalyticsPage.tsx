"use client";
import dynamic from "next/dynamic";
import { useCachedQuery } from "@/lib/backend/cached-query";
import { coverUrl } from "@/features/library/widgets/track-rules";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { LoadErrorView } from "@/features/session/LoadErrorView";
import { barPercent, listenersText, loadOverview, tokenText, type Overview } from "./analytics";

// The charts library is large; only this page loads it, when it draws.
const PlaysChart = dynamic(() => import("./PlaysChart").then((m) => m.PlaysChart), {
  ssr: false,
  loading: () => <div style={{ height: 180 }} aria-busy="true" />,
});

// /analytics: how the user's tracks and share links did over 30 days.
export function AnalyticsPage() {
  const loaded = useCachedQuery("analytics", () => loadOverview());
  return (
    <main className="mx-auto w-full max-w-4xl px-6 py-8">
      {loaded === null ? <Placeholder /> : loaded.ok ? <Figures o={loaded.overview} /> : <LoadErrorView what="analytics" />}
    </main>
  );
}

function Placeholder() {
  return (
    <div className="animate-pulse" aria-busy="true">
      <div className="h-7 w-32 rounded bg-white/10" />
      <div className="mt-6 grid grid-cols-2 gap-3 sm:grid-cols-3">
        {[0, 1, 2, 3].map((i) => (
          <div key={i} className="h-20 rounded-2xl bg-white/5" />
        ))}
      </div>
      <div className="mt-6 h-[180px] rounded-2xl bg-white/5" />
      {[0, 1, 2, 3, 4].map((i) => (
        <div key={i} className="mt-3 h-12 rounded-xl bg-white/5" />
      ))}
    </div>
  );
}

function Figures({ o }: { o: Overview }) {
  return (
    <>
      <div className="flex items-baseline justify-between">
        <h1 className="text-2xl font-semibold text-white">Analytics</h1>
        <span className="text-sm text-neutral-400">Last 30 days</span>
      </div>
      <div className="mt-6 grid grid-cols-2 gap-3 sm:grid-cols-3">
        <Total label="Total plays" value={o.totalPlays} />
        <Total label="Unique listeners" value={o.uniqueListeners} />
        <Total label="Feedback received" value={o.totalComments} />
        <Total label="Tracks" value={o.trackStats.length} />
      </div>

      <section aria-label="Plays over time" className="mt-6 rounded-2xl border border-white/10 bg-white/[0.03] p-4">
        <h2 className="text-sm font-semibold text-white">Plays over time</h2>
        <div className="mt-3">
          {o.totalPlays === 0 ? <p className="py-6 text-center text-sm text-neutral-400">No plays recorded yet. Share some tracks!</p> : <PlaysChart data={o.playsByDay} />}
        </div>
      </section>

      <section aria-label="Tracks" className="mt-6">
        <h2 className="text-sm font-semibold text-white">Tracks</h2>
        {o.trackStats.length === 0 ? (
          <p className="mt-2 text-sm text-neutral-400">No tracks yet.</p>
        ) : (
          <ul className="mt-3 flex flex-col gap-2">
            {o.trackStats.map((t) => {
              const cover = coverUrl(t.cover_art_path);
              return (
                <li key={t.id} data-testid="track-row" className="flex items-center gap-3 rounded-xl bg-white/[0.03] p-2">
                  <div className="h-9 w-9 shrink-0 overflow-hidden rounded">
                    {cover ? (
                      // eslint-disable-next-line @next/next/no-img-element
                      <img src={cover} alt="" className="h-full w-full object-cover" />
                    ) : (
                      <DefaultCover />
                    )}
                  </div>
                  <div className="min-w-0 flex-1">
                    <div className="flex justify-between gap-3">
                      <span className="truncate text-sm text-white">{t.title || "Untitled"}</span>
                      <span className="text-sm text-white">{t.play_count}</span>
                    </div>
                    <div className="mt-1 h-1 rounded-full bg-white/10">
                      <div data-testid="track-bar" className="h-1 rounded-full bg-white/60" style={{ width: `${barPercent(t.play_count, o.trackStats)}%` }} />
                    </div>
                    <p className="mt-1 text-xs text-neutral-400">{listenersText(t.unique_listeners, t.comment_count)}</p>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </section>

      {o.topShares.length > 0 ? (
        <section aria-label="Top share links" className="mt-6">
          <h2 className="text-sm font-semibold text-white">Top share links</h2>
          <ul className="mt-3 flex flex-col gap-2">
            {o.topShares.map((s) => (
              <li key={s.id} data-testid="share-row" className="flex items-center justify-between gap-3 rounded-xl bg-white/[0.03] p-3">
                <div className="min-w-0">
                  <p className="truncate text-sm text-white">{s.label || "Untitled link"}</p>
                  <p className="font-mono text-xs text-neutral-500">{tokenText(s.token)}</p>
                </div>
                <div className="flex gap-5 text-center">
                  <div>
                    <p className="text-sm text-white">{s.play_count}</p>
                    <p className="text-[11px] text-neutral-500">plays</p>
                  </div>
                  <div>
                    <p className="text-sm text-white">{s.view_count}</p>
                    <p className="text-[11px] text-neutral-500">views</p>
                  </div>
                </div>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
    </>
  );
}

function Total({ label, value }: { label: string; value: number }) {
  return (
    <div className="rounded-2xl border border-white/10 bg-white/[0.03] p-4">
      <p className="text-xs text-neutral-400">{label}</p>
      <p className="mt-1 text-2xl font-semibold text-white">{value}</p>
    </div>
  );
}
