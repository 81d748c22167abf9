// The realtime face through realtime-js as the page subscribes, and through
// raw frames for the protocol's corners: postgres_changes reach only
// subscribers whose row-level security admits the row, filters, the three
// kinds of change, leave, heartbeats and tokens.
import { afterEach, describe, expect, it } from "vitest";
import { createClient, type RealtimeChannel, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { sql, useBackend } from "./harness.js";

const ctx = useBackend();
const ALICE = "11111111-1111-4111-8111-111111111111";
const BOB = "22222222-2222-4222-8222-222222222222";
const CAROL = "33333333-3333-4333-8333-333333333333";
const PLAYLIST = "44444444-4444-4444-8444-444444444444";

// Tables as the page's channels see them: notifications of one user;
// playlists shared with collaborators, and their tracks. They stand in for
// the project's own (migrations), so that the face is tested on its own.
async function schema() {
  await sql(ctx.b, `
    drop table if exists public.notifications, public.playlist_tracks, public.playlist_collaborators, public.playlists cascade;
    create table public.notifications (id uuid primary key default gen_random_uuid(), user_id uuid not null, body text);
    alter table public.notifications enable row level security;
    create policy own on public.notifications for select using (user_id = auth.uid());

    create table public.playlists (id uuid primary key, user_id uuid not null, name text);
    create table public.playlist_collaborators (playlist_id uuid references public.playlists (id) on delete cascade, user_id uuid, primary key (playlist_id, user_id));
    create table public.playlist_tracks (id uuid primary key default gen_random_uuid(), playlist_id uuid not null references public.playlists (id) on delete cascade, position int);
    alter table public.playlists enable row level security;
    alter table public.playlist_collaborators enable row level security;
    alter table public.playlist_tracks enable row level security;
    create policy mine on public.playlist_collaborators for select using (user_id = auth.uid());
    create policy members on public.playlists for select using (
      user_id = auth.uid() or exists (select 1 from public.playlist_collaborators c where c.playlist_id = id and c.user_id = auth.uid()));
    create policy members on public.playlist_tracks for select using (
      exists (select 1 from public.playlists p where p.id = playlist_id));

    create table public.scores (id int primary key, points int, tag text);
    alter table public.scores enable row level security;
    create policy everyone on public.scores for select using (true);

    grant select on all tables in schema public to anon, authenticated;`);
  for (const t of ["notifications", "playlists", "playlist_tracks", "scores"]) {
    await sql(ctx.b, `alter publication supabase_realtime add table public.${t};
      create trigger zz_realtime_capture after insert or update or delete on public.${t} for each row execute function realtime.capture();`);
  }
}

function token(sub: string, expiresIn = 3600): string {
  const now = ctx.b.services.clock.nowSeconds();
  return ctx.b.services.signToken({ sub, role: "authenticated", aud: "authenticated", iat: now, exp: now + expiresIn });
}

const opened: SupabaseClient[] = [];
afterEach(async () => {
  for (const c of opened.splice(0)) {
    await c.removeAllChannels();
    c.realtime.disconnect();
  }
});

async function as(accessToken: string): Promise<SupabaseClient> {
  const c = createClient(ctx.b.url, ctx.b.anonKey, {
    accessToken: async () => accessToken,
    realtime: { transport: WebSocket as unknown as typeof globalThis.WebSocket },
  });
  await c.realtime.setAuth(accessToken);
  opened.push(c);
  return c;
}

// Subscribes; resolves once joined, rejects with the refusal.
function subscribed(ch: RealtimeChannel): Promise<void> {
  return new Promise((resolve, reject) => {
    ch.subscribe((status, err) => {
      if (status === "SUBSCRIBED") resolve();
      else if (status === "CHANNEL_ERROR" || status === "TIMED_OUT") reject(err ?? new Error(status));
    });
  });
}

async function until(cond: () => boolean): Promise<void> {
  while (!cond()) await new Promise((r) => setTimeout(r, 10));
}

type Seen = { eventType: string; table: string; new: Record<string, unknown>; old: Record<string, unknown> };

// The page's notification channel: inserts of the user's rows. `sentinel`
// events land in the same list, so that once the last one is in, every
// earlier change for this socket has been delivered or withheld.
function notificationsChannel(c: SupabaseClient, user: string, filter: string | undefined, seen: Seen[]) {
  return c
    .channel(`notifications:${user}`)
    .on("postgres_changes", { event: "INSERT", schema: "public", table: "notifications", ...(filter ? { filter } : {}) }, (p) => void seen.push(p as unknown as Seen));
}

describe("delivery", () => {
  it("reaches the subscriber whose row-level security admits the row, and not another user", async () => {
    await schema();
    const aliceSeen: Seen[] = [];
    const bobSeen: Seen[] = [];
    await subscribed(notificationsChannel(await as(token(ALICE)), ALICE, `user_id=eq.${ALICE}`, aliceSeen));
    // Bob asks for every row, with no filter: his policy still stands.
    await subscribed(notificationsChannel(await as(token(BOB)), BOB, undefined, bobSeen));

    for (const [user, body] of [
      [ALICE, "alice 1"],
      [BOB, "bob 1"],
      [ALICE, "alice 2"],
      [BOB, "bob 2"],
    ]) {
      await sql(ctx.b, `insert into public.notifications (user_id, body) values ($1, $2)`, [user, body]);
    }
    // Each socket gets its changes in commit order: once the last is in,
    // nothing else is on its way.
    await until(() => aliceSeen.at(-1)?.new.body === "alice 2" && bobSeen.at(-1)?.new.body === "bob 2");
    expect(aliceSeen[0]).toMatchObject({ eventType: "INSERT", table: "notifications", schema: "public", new: { user_id: ALICE, body: "alice 1" } });
    expect(aliceSeen.map((p) => p.new.body)).toEqual(["alice 1", "alice 2"]);
    expect(bobSeen.map((p) => p.new.body)).toEqual(["bob 1", "bob 2"]);
  });

  it("brings INSERT, UPDATE and DELETE to the page's '*' bindings while the row is the member's to see", async () => {
    await schema();
    await sql(ctx.b, `insert into public.playlists values ($1, $2, 'mix')`, [PLAYLIST, ALICE]);
    await sql(ctx.b, `insert into public.playlist_collaborators values ($1, $2)`, [PLAYLIST, BOB]);
    const channel = (c: SupabaseClient, seen: Seen[]) =>
      c
        .channel(`playlist:${PLAYLIST}`)
        .on("postgres_changes", { event: "*", schema: "public", table: "playlist_tracks", filter: `playlist_id=eq.${PLAYLIST}` }, (p) => void seen.push(p as unknown as Seen))
        .on("postgres_changes", { event: "*", schema: "public", table: "playlists", filter: `id=eq.${PLAYLIST}` }, (p) => void seen.push(p as unknown as Seen));
    const bobSeen: Seen[] = [];
    const carolSeen: Seen[] = [];
    const bob = await as(token(BOB));
    await subscribed(channel(bob, bobSeen));
    await subscribed(notificationsChannel(bob, BOB, undefined, bobSeen));
    const carol = await as(token(CAROL));
    await subscribed(channel(carol, carolSeen));
    await subscribed(notificationsChannel(carol, CAROL, `user_id=eq.${CAROL}`, carolSeen));

    const [{ id: track }] = await sql<{ id: string }>(ctx.b, `insert into public.playlist_tracks (playlist_id, position) values ($1, 0) returning id`, [PLAYLIST]);
    await sql(ctx.b, `update public.playlist_tracks set position = 1 where id = $1`, [track]);
    await sql(ctx.b, `update public.playlists set name = 'mix 2' where id = $1`, [PLAYLIST]);
    await sql(ctx.b, `delete from public.playlist_tracks where id = $1`, [track]);
    // Once Bob is no longer a member, the next removal is not his to see.
    const [{ id: later }] = await sql<{ id: string }>(ctx.b, `insert into public.playlist_tracks (playlist_id, position) values ($1, 5) returning id`, [PLAYLIST]);
    // Judged against the membership of its time, like the hosted service.
    await ctx.b.services.db.settled();
    await sql(ctx.b, `delete from public.playlist_collaborators where user_id = $1`, [BOB]);
    await sql(ctx.b, `delete from public.playlist_tracks where id = $1`, [later]);
    await sql(ctx.b, `insert into public.notifications (user_id, body) values ($1, 'sentinel'), ($2, 'sentinel')`, [CAROL, BOB]);

    await until(() => carolSeen.length > 0 && bobSeen.at(-1)?.table === "notifications");
    expect(carolSeen.map((p) => p.new.body)).toEqual(["sentinel"]);
    expect(bobSeen.map((p) => [p.eventType, p.table])).toEqual([
      ["INSERT", "playlist_tracks"],
      ["UPDATE", "playlist_tracks"],
      ["UPDATE", "playlists"],
      ["DELETE", "playlist_tracks"],
      ["INSERT", "playlist_tracks"],
      ["INSERT", "notifications"],
    ]);
    expect(bobSeen[1]).toMatchObject({ new: { id: track, position: 1 }, old: { id: track } });
    expect(bobSeen[3]).toMatchObject({ new: {}, old: { id: track } });
  });

  it("applies the filter operators eq, neq, lt, lte, gt, gte and in to the changed row", async () => {
    await schema();
    const cases: [string, number[]][] = [
      ["points=eq.3", [3]],
      ["points=neq.3", [1, 2, 4, 5]],
      ["points=lt.3", [1, 2]],
      ["points=lte.3", [1, 2, 3]],
      ["points=gt.3", [4, 5]],
      ["points=gte.3", [3, 4, 5]],
      ["points=in.(1,5)", [1, 5]],
      ['tag=in.("a,b",c)', [2, 3]],
      ["tag=eq.a,b", [2]],
    ];
    const got = new Map<string, number[]>(cases.map(([f]) => [f, []]));
    const all: number[] = [];
    let ch = (await as(token(ALICE))).channel("scores");
    for (const [filter] of cases) {
      ch = ch.on("postgres_changes", { event: "INSERT", schema: "public", table: "scores", filter }, (p) => void got.get(filter)!.push(p.new.points as number));
    }
    ch = ch.on("postgres_changes", { event: "INSERT", schema: "public", table: "scores" }, (p) => void all.push(p.new.points as number));
    await subscribed(ch);
    const tags = ["x", "a,b", "c", "d", "e"];
    for (let i = 1; i <= 5; i++) await sql(ctx.b, `insert into public.scores values ($1, $1, $2)`, [i, tags[i - 1]]);
    await until(() => all.length === 5);
    expect(Object.fromEntries(got)).toEqual(Object.fromEntries(cases));
  });
});

describe("tokens", () => {
  it("refuse a join with an expired or forged access token, as the service words it", async () => {
    await schema();
    const expired = token(ALICE, 30);
    ctx.b.services.clock.advance(40_000);
    const forged = token(ALICE).slice(0, -4) + "AAAA";
    for (const [t, reason] of [
      // The seconds count real time too, which a loaded machine stretches.
      [expired, /^InvalidJWTToken: Token has expired \d+ seconds ago/],
      [forged, /^JwtSignatureError: Failed to validate JWT signature/],
    ] as const) {
      const err = await subscribed(notificationsChannel(await as(t), ALICE, undefined, [])).then(
        () => undefined,
        (e: Error) => e,
      );
      expect(err?.message).toMatch(reason);
    }
  });

  it("end a channel whose token expired while joined, before any change is delivered", async () => {
    await schema();
    const seen: Seen[] = [];
    const c = await as(token(ALICE, 60));
    const ch = notificationsChannel(c, ALICE, undefined, seen);
    const statuses: string[] = [];
    const system: { status: string; message: string }[] = [];
    ch.on("system", {}, (p) => void system.push(p));
    await new Promise<void>((resolve) => ch.subscribe((s) => (statuses.push(s), s === "SUBSCRIBED" && resolve())));
    ctx.b.services.clock.advance(61_000);
    await sql(ctx.b, `insert into public.notifications (user_id, body) values ($1, 'late')`, [ALICE]);
    await until(() => statuses.includes("CLOSED"));
    expect(system.at(-1)).toMatchObject({ status: "error", message: expect.stringMatching(/^Token has expired \d+ seconds ago$/) });
    expect(seen).toEqual([]);
  });
});

// A socket spoken to frame by frame (protocol 2.0.0 unless asked).
class Peer {
  private frames: unknown[][] = [];
  // Every frame received, taken or not.
  readonly all: unknown[][] = [];
  private constructor(readonly ws: WebSocket) {
    ws.on("message", (d) => {
      const f = JSON.parse(d.toString());
      this.frames.push(f);
      this.all.push(f);
    });
  }
  static async open(query = `vsn=2.0.0`): Promise<Peer> {
    const ws = new WebSocket(`${ctx.b.url.replace("http", "ws")}/realtime/v1/websocket?apikey=${ctx.b.anonKey}&${query}`);
    await new Promise((resolve, reject) => (ws.once("open", resolve), ws.once("error", reject)));
    return new Peer(ws);
  }
  send(frame: unknown): void {
    this.ws.send(JSON.stringify(frame));
  }
  // The first frame received since the last take that matches.
  async take(match: (f: unknown[]) => boolean): Promise<unknown[]> {
    for (;;) {
      const i = this.frames.findIndex(match);
      if (i >= 0) return this.frames.splice(0, i + 1).at(-1)!;
      await new Promise((r) => setTimeout(r, 10));
    }
  }
}
const reply = (ref: string) => (f: unknown[]) => f[1] === ref && f[3] === "phx_reply";

describe("the channel protocol", () => {
  it("joins with postgres_changes, answers heartbeats, takes a new access token, and leaves", async () => {
    await schema();
    const peer = await Peer.open();
    try {
      peer.send([null, "1", "phoenix", "heartbeat", {}]);
      expect(await peer.take(reply("1"))).toEqual([null, "1", "phoenix", "phx_reply", { status: "ok", response: {} }]);

      const binding = { event: "INSERT", schema: "public", table: "notifications" };
      peer.send(["2", "2", "realtime:n", "phx_join", { config: { postgres_changes: [binding] }, access_token: token(ALICE) }]);
      const joined = (await peer.take(reply("2"))) as [string, string, string, string, { status: string; response: { postgres_changes: { id: number }[] } }];
      expect(joined[4]).toMatchObject({ status: "ok", response: { postgres_changes: [{ ...binding, id: expect.any(Number) }] } });
      const id = joined[4].response.postgres_changes[0].id;
      expect(await peer.take((f) => f[3] === "system")).toEqual([
        "2",
        null,
        "realtime:n",
        "system",
        { extension: "postgres_changes", status: "ok", message: "Subscribed to PostgreSQL", channel: "n" },
      ]);

      // From now on the channel listens as Bob.
      peer.send(["2", "3", "realtime:n", "access_token", { access_token: token(BOB) }]);
      peer.send([null, "4", "phoenix", "heartbeat", {}]);
      await peer.take(reply("4"));
      await sql(ctx.b, `insert into public.notifications (user_id, body) values ($1, 'a'), ($2, 'b')`, [ALICE, BOB]);
      const change = (await peer.take((f) => f[3] === "postgres_changes")) as [null, null, string, string, { ids: number[]; data: Record<string, unknown> }];
      expect(change[2]).toBe("realtime:n");
      expect(change[4].ids).toEqual([id]);
      expect(change[4].data).toMatchObject({ schema: "public", table: "notifications", type: "INSERT", record: { user_id: BOB, body: "b" }, errors: null });
      expect(change[4].data.columns).toEqual(expect.arrayContaining([{ name: "user_id", type: "uuid" }]));

      peer.send(["2", "5", "realtime:n", "phx_leave", {}]);
      expect(await peer.take(reply("5"))).toEqual(["2", "5", "realtime:n", "phx_reply", { status: "ok", response: {} }]);
      await sql(ctx.b, `insert into public.notifications (user_id, body) values ($1, 'after leave')`, [BOB]);
      // Delivered (or not) before the heartbeat is answered.
      await ctx.b.services.db.settled();
      peer.send([null, "6", "phoenix", "heartbeat", {}]);
      await peer.take(reply("6"));
      expect(peer.all.filter((f) => f[3] === "postgres_changes")).toHaveLength(1);
    } finally {
      peer.ws.close();
    }
  });

  it("lets one socket hold 100 channels, checks each change once for all of them, and refuses the 101st", async () => {
    await schema();
    const peer = await Peer.open();
    try {
      const everything = { event: "*", schema: "public" };
      const alice = token(ALICE);
      for (let i = 1; i <= 100; i++) peer.send([String(i), String(i), `realtime:c${i}`, "phx_join", { config: { postgres_changes: [everything] }, access_token: alice }]);
      for (let i = 1; i <= 100; i++) expect(((await peer.take(reply(String(i)))) as [unknown, unknown, unknown, unknown, { status: string }])[4].status).toBe("ok");
      // The 101st: refused as too many channels (once the last second's
      // joins no longer count against it either).
      let refusal: unknown;
      for (let n = 0; ; n++) {
        peer.send(["101", `x${n}`, "realtime:c101", "phx_join", { config: { postgres_changes: [everything] }, access_token: alice }]);
        refusal = (await peer.take(reply(`x${n}`)))[4];
        if (JSON.stringify(refusal).includes("ChannelRateLimitReached")) break;
        expect(refusal).toEqual({ status: "error", response: { reason: "ClientJoinRateLimitReached: Too many joins per second" } });
        await new Promise((r) => setTimeout(r, 200));
      }
      expect(refusal).toEqual({ status: "error", response: { reason: "ChannelRateLimitReached: Too many channels" } });
      // Joining a held topic again still works (it replaces the channel).
      peer.send(["102", "102", "realtime:c1", "phx_join", { config: { postgres_changes: [everything] }, access_token: alice }]);
      expect(((await peer.take(reply("102"))) as [unknown, unknown, unknown, unknown, { status: string }])[4].status).toBe("ok");

      // Someone else's change: one check as Alice for the socket's 100
      // channels, each of which hears of it.
      const db = ctx.b.services.db;
      let checks = 0;
      const asOwner = db.asOwner.bind(db);
      db.asOwner = ((fn: Parameters<typeof asOwner>[0]) => (checks++, asOwner(fn))) as typeof db.asOwner;
      try {
        await db.asRole("service_role", { role: "service_role" }, (tx) => tx.query(`insert into public.scores (id, points) values (1, 10)`));
        await db.settled();
        peer.send([null, "h", "phoenix", "heartbeat", {}]);
        await peer.take(reply("h"));
      } finally {
        db.asOwner = asOwner;
      }
      expect(checks).toBe(1);
      const heard = peer.all.filter((f) => f[3] === "postgres_changes").map((f) => f[2]);
      expect(new Set(heard).size).toBe(100);
    } finally {
      peer.ws.close();
    }
  });

  it("speaks the 1.0.0 framing, refuses a bad API key, and reports a subscription it cannot serve", async () => {
    await schema();
    const bad = new WebSocket(`${ctx.b.url.replace("http", "ws")}/realtime/v1/websocket?apikey=nope&vsn=2.0.0`);
    const status = await new Promise<number>((resolve) => bad.once("unexpected-response", (_req, res) => resolve(res.statusCode ?? 0)));
    expect(status).toBe(401);

    const v1 = await Peer.open("vsn=1.0.0");
    try {
      v1.ws.send(JSON.stringify({ topic: "phoenix", event: "heartbeat", payload: {}, ref: "1", join_ref: null }));
      expect(await v1.take((f) => (f as unknown as { ref: string }).ref === "1")).toEqual({
        join_ref: null,
        ref: "1",
        topic: "phoenix",
        event: "phx_reply",
        payload: { status: "ok", response: {} },
      });
      v1.ws.send(
        JSON.stringify({
          topic: "realtime:x",
          event: "phx_join",
          payload: { config: { postgres_changes: [{ event: "*", schema: "public", table: "notifications", filter: "nope=eq.1" }] }, access_token: token(ALICE) },
          ref: "2",
          join_ref: "2",
        }),
      );
      const sys = (await v1.take((f) => (f as unknown as { event: string }).event === "system")) as unknown as { payload: Record<string, unknown> };
      expect(sys.payload).toMatchObject({ extension: "postgres_changes", status: "error", message: "invalid column for filter nope" });
    } finally {
      v1.ws.close();
    }
  });

  it("closes every socket when the backend starts over", async () => {
    const peer = await Peer.open();
    const closed = new Promise((resolve) => peer.ws.once("close", resolve));
    await ctx.b.reset();
    await closed;
    expect(peer.ws.readyState).toBe(WebSocket.CLOSED);
  });
});
