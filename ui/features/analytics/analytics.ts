// The analytics page's figures: the overview as the site answers it, the
// track bars, and the texts of the chart and the lists.

export type Overview = {
  totalPlays: number;
  uniqueListeners: number;
  totalComments: number;
  playsByDay: { date: string; plays: number }[];
  trackStats: { id: string; title: string | null; cover_art_path: string | null; play_count: number; unique_listeners: number; comment_count: number }[];
  topShares: { id: string; label: string | null; token: string; play_count: number; view_count: number }[];
};

export type OverviewLoad = { ok: true; overview: Overview } | { ok: false };

export async function loadOverview(fetcher: typeof fetch = fetch): Promise<OverviewLoad> {
  try {
    const r = await fetcher("/api/analytics/overview");
    if (!r.ok) return { ok: false };
    const body = (await r.json()) as Overview;
    return body && Array.isArray(body.playsByDay) && Array.isArray(body.trackStats) ? { ok: true, overview: { ...body, topShares: body.topShares ?? [] } } : { ok: false };
  } catch {
    return { ok: false };
  }
}

// The bar of each track against the most played one (at least 1).
export function barPercent(playCount: number, tracks: { play_count: number }[]): number {
  const m = Math.max(1, ...tracks.map((t) => t.play_count));
  return (playCount / m) * 100;
}

// "Mar 5" for "2026-03-05", read as a calendar day where the user is.
export function dateText(date: string, locale?: string): string {
  const [y, m, d] = date.split("-").map(Number);
  const day = y && m && d ? new Date(y, m - 1, d) : new Date(date);
  return day.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export const playsText = (n: number) => `${n} ${n === 1 ? "play" : "plays"}`;

export const listenersText = (listeners: number, feedback: number) =>
  `${listeners} ${listeners === 1 ? "listener" : "listeners"}${feedback > 0 ? ` · ${feedback} feedback` : ""}`;

export const tokenText = (token: string) => `${token.slice(0, 12)}…`;
