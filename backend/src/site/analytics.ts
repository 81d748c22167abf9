// How the signed-in user's tracks did over the last 30 days: plays (by
// anyone who played them in the program), distinct listeners, feedback
// received, plays per day, per-track figures and the best share links.
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import type { Tx } from "../db/database.js";
import { requireUser } from "./http.js";

export const PERIOD_DAYS = 30;
const DAY_MS = 86_400_000;
const TOP_SHARES = 5;

// The UTC dates of the period, oldest first, as "YYYY-MM-DD".
export function periodDates(nowMs: number, days = PERIOD_DAYS): string[] {
  const today = Math.floor(nowMs / DAY_MS) * DAY_MS;
  return Array.from({ length: days }, (_, i) => new Date(today - (days - 1 - i) * DAY_MS).toISOString().slice(0, 10));
}

// Listeners' comments per track of the user since `since`.
async function feedbackCounts(tx: Tx, userId: string, since: Date): Promise<Map<string, number>> {
  const r = await tx.query<{ track_id: string; n: number }>(
    `select f.track_id, count(*)::int as n from public.track_feedback f join public.tracks t on t.id = f.track_id
      where t.user_id = $1 and f.created_at >= $2 group by f.track_id`,
    [userId, since],
  );
  return new Map(r.rows.map((x) => [x.track_id, x.n]));
}

export function registerAnalyticsRoutes(router: Router, services: Services): void {
  router.add("GET", "/api/analytics/overview", async (req, res) => {
    const user = await requireUser(services, req);
    const now = services.clock.now();
    const dates = periodDates(now);
    const since = new Date(`${dates[0]}T00:00:00Z`);
    const out = await services.db.asOwner(async (tx) => {
      const totals = (
        await tx.query<{ plays: number; listeners: number }>(
          `select count(*)::int as plays, count(distinct e.user_id)::int as listeners
             from public.user_play_events e join public.tracks t on t.id = e.track_id
            where t.user_id = $1 and e.created_at >= $2`,
          [user.id, since],
        )
      ).rows[0];
      const byDay = await tx.query<{ day: string; plays: number }>(
        `select to_char(e.created_at at time zone 'UTC', 'YYYY-MM-DD') as day, count(*)::int as plays
           from public.user_play_events e join public.tracks t on t.id = e.track_id
          where t.user_id = $1 and e.created_at >= $2 group by day`,
        [user.id, since],
      );
      const perDay = new Map(byDay.rows.map((r) => [r.day, r.plays]));
      const tracks = await tx.query<{ id: string; title: string | null; cover_art_path: string | null; play_count: number; unique_listeners: number }>(
        `select t.id, t.title, t.cover_art_path, count(e.id)::int as play_count, count(distinct e.user_id)::int as unique_listeners
           from public.tracks t left join public.user_play_events e on e.track_id = t.id and e.created_at >= $2
          where t.user_id = $1 group by t.id order by play_count desc, t.created_at desc, t.id`,
        [user.id, since],
      );
      const feedback = await feedbackCounts(tx, user.id, since);
      const shares = await tx.query<{ id: string; label: string | null; token: string; play_count: number; view_count: number }>(
        `select id, label, token, play_count, view_count from public.track_share_links
          where owner_user_id = $1 order by play_count desc, view_count desc, created_at desc limit ${TOP_SHARES}`,
        [user.id],
      );
      return {
        totalPlays: totals.plays,
        uniqueListeners: totals.listeners,
        totalComments: [...feedback.values()].reduce((a, b) => a + b, 0),
        playsByDay: dates.map((date) => ({ date, plays: perDay.get(date) ?? 0 })),
        trackStats: tracks.rows.map((t) => ({ ...t, comment_count: feedback.get(t.id) ?? 0 })),
        topShares: shares.rows,
      };
    });
    sendJson(res, 200, out);
  });
}
