// The analytics overview at the web site's stand-in: the last 30 days of
// plays of the user's own tracks (by anyone), listeners, per-day counts
// with every day of the period present, per-track figures and share links.
import { describe, expect, it } from "vitest";
import { sql, useBackend } from "./harness.js";
import { account, siteCall, trackOf } from "./site-fixture.js";

const ctx = useBackend();
const b = () => ctx.b;
const DAY = 86_400_000;

async function plays(userId: string, trackId: string, n: number, daysAgo: number) {
  const at = new Date(Date.now() - daysAgo * DAY);
  for (let i = 0; i < n; i++) await sql(b(), `insert into public.user_play_events (user_id, track_id, created_at) values ($1, $2, $3)`, [userId, trackId, at]);
}

const utcDay = (daysAgo: number) => new Date(Date.now() - daysAgo * DAY).toISOString().slice(0, 10);

describe("the analytics overview", () => {
  it("counts the period's plays of own tracks by anyone, per day and per track", async () => {
    const alice = await account(b(), "alice", "alice");
    const bob = await account(b(), "bob", "bob");
    const carol = await account(b(), "carol", "carol");
    const a = await trackOf(b(), alice.id, { title: "A" });
    const quiet = await trackOf(b(), alice.id, { title: "Quiet" });
    const bobs = await trackOf(b(), bob.id, { title: "Bob's" });
    await plays(bob.id, a, 2, 0);
    await plays(carol.id, a, 1, 3);
    await plays(bob.id, a, 4, 45); // before the period
    await plays(alice.id, bobs, 5, 0); // not Alice's track
    await sql(
      b(),
      `insert into public.track_share_links (track_id, owner_user_id, token, label, allow_download, is_private, allow_feedback, play_count, view_count)
       values ($1, $2, repeat('a', 32), 'Blog', false, false, false, 7, 20), ($1, $2, repeat('b', 32), null, false, false, false, 9, 1)`,
      [a, alice.id],
    );

    const r = await siteCall(b(), "GET", "/api/analytics/overview", { token: alice.token });
    expect(r.status).toBe(200);
    expect([r.body.totalPlays, r.body.uniqueListeners, r.body.totalComments]).toEqual([3, 2, 0]);
    const days = r.body.playsByDay as { date: string; plays: number }[];
    expect(days).toHaveLength(30);
    expect(days[29]).toEqual({ date: utcDay(0), plays: 2 });
    expect(days[26]).toEqual({ date: utcDay(3), plays: 1 });
    expect(days[0].date).toBe(utcDay(29));
    expect(days.reduce((n, d) => n + d.plays, 0)).toBe(3);
    expect(r.body.trackStats).toEqual([
      { id: a, title: "A", cover_art_path: null, play_count: 3, unique_listeners: 2, comment_count: 0 },
      { id: quiet, title: "Quiet", cover_art_path: null, play_count: 0, unique_listeners: 0, comment_count: 0 },
    ]);
    expect((r.body.topShares as { label: string | null; play_count: number }[]).map((s) => [s.label, s.play_count])).toEqual([
      [null, 9],
      ["Blog", 7],
    ]);
  });

  it("needs a signed-in user", async () => {
    expect((await siteCall(b(), "GET", "/api/analytics/overview")).status).toBe(401);
  });
});
