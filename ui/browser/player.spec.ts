// The player in Chromium against the local backend, with tones made by sox:
// a plain track plays from its signed storage URL and seeks, its waveform
// is computed and stored, a crossfade hands over to the next track, the
// equaliser's presets shape what is heard, the player plays on across
// route changes, and a sign-out ends the user's listening. Audio that does
// not load, and a new queue whose track cannot be had, are told and leave
// the player truthful.
import { randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { Locator, Route } from "playwright-core";
import { createUser, SESSION_KEY, sessionOf, sql, useBrowser } from "./harness";
import { encryptedTrackRow, plainTrack, player, playerView, readyPlayer, seenNotices, tone, watchNotices } from "./player-fixture";

const b = useBrowser();

async function signedIn() {
  const user = await createUser({ email: "alice@example.com", username: "alice" });
  const session = await sessionOf(user.id);
  return { user, session };
}

const until = <T>(read: () => Promise<T>, ok: (v: T) => boolean, timeout = 30_000) => expect.poll(read, { timeout, interval: 100 }).toSatisfy(ok);

describe("a plain track", () => {
  it("plays from its signed storage URL, seeks, and shows the waveform it stores", async () => {
    const { session } = await signedIn();
    // Two seconds of a tone, then two of silence: the waveform's first half
    // is loud, its second half silent.
    const a = await plainTrack(session, "Half tone", tone("half", ["synth", "2", "sine", "440", "pad", "0", "2"]), 4);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [a], 0, "test");

    await until(() => playerView(b.page), (v) => !v.paused && v.time > 0.3);
    const v = await playerView(b.page);
    expect(v.currentSignedUrl).toMatch(/\/storage\/v1\/object\/sign\/tracks\//);
    expect(v.src).toBe(v.currentSignedUrl);
    await b.page.getByRole("button", { name: "Expand player" }).getByText("Half tone").waitFor();

    await player(b.page, "seek", 3);
    await until(() => playerView(b.page), (s) => s.time >= 3);

    await b.page.locator('[data-waveform="points"]').waitFor({ timeout: 30_000 });
    const storedPoints = async () => (await sql<{ points: number[] }>(`select points from public.track_waveforms where track_id = $1`, [a.id]))[0]?.points;
    await until(storedPoints, (p) => p?.length === 300);
    const points = (await storedPoints())!;
    expect(Math.min(...points.slice(0, 148))).toBeGreaterThanOrEqual(250);
    expect(Math.max(...points.slice(152))).toBe(0);
  });
});

describe("the crossfade", () => {
  it("brings the next track in over the last seconds of the current one and records its play", async () => {
    const { session, user } = await signedIn();
    const a = await plainTrack(session, "First", tone("first", ["synth", "5", "sine", "440"]), 5);
    const next = await plainTrack(session, "Second", tone("second", ["synth", "5", "sine", "660"]), 5);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "setCrossfade", 2);
    await player(b.page, "playTracks", [a, next], 0);
    await until(() => playerView(b.page), (v) => !v.paused && v.currentIndex === 0);

    // The hand-over: the second track is current while the first still
    // plays, fading out.
    await until(() => playerView(b.page), (v) => v.currentIndex === 1 && v.crossfading && !v.standbyPaused && v.standbySrc !== null);
    expect((await playerView(b.page)).currentSignedUrl).toContain(next.id);
    // Then the first one is stopped and emptied.
    await until(() => playerView(b.page), (v) => !v.crossfading && v.standbySrc === null && v.standbyPaused && !v.paused);
    expect(await storedPlays(user.id, next.id)).toBe(1);
    await b.page.getByRole("button", { name: "Expand player" }).getByText("Second").waitFor();
    expect(JSON.parse((await b.page.evaluate((k) => localStorage.getItem(k), `sonvex-recent-played-${user.id}`))!).map((t: { id: string }) => t.id)).toEqual([next.id, a.id]);
  });
});

const storedPlays = async (userId: string, trackId: string) =>
  Number((await sql<{ n: string }>(`select count(*) as n from public.user_play_events where user_id = $1 and track_id = $2`, [userId, trackId]))[0].n);

// |H| of the five peaking filters at `f`, from the peaking equaliser of
// the Audio EQ Cookbook (the filter the Web Audio API specifies).
function presetMagnitude(gains: number[], f: number, fs: number): number {
  const bands = [60, 250, 1000, 4000, 12000];
  let m = 1;
  bands.forEach((f0, i) => {
    const A = 10 ** (gains[i] / 40);
    const w0 = (2 * Math.PI * f0) / fs;
    const alpha = Math.sin(w0) / (2 * 1.4);
    const [b0, b1, b2] = [1 + alpha * A, -2 * Math.cos(w0), 1 - alpha * A];
    const [a0, a1, a2] = [1 + alpha / A, -2 * Math.cos(w0), 1 - alpha / A];
    const w = (2 * Math.PI * f) / fs;
    const re = (c0: number, c1: number, c2: number) => c0 + c1 * Math.cos(-w) + c2 * Math.cos(-2 * w);
    const im = (c1: number, c2: number) => c1 * Math.sin(-w) + c2 * Math.sin(-2 * w);
    const num = Math.hypot(re(b0, b1, b2), im(b1, b2));
    const den = Math.hypot(re(a0, a1, a2), im(a1, a2));
    m *= num / den;
  });
  return m;
}

describe("the equaliser", () => {
  it("is no audio context while flat; Bass Boost routes both elements through the filters and lifts a 60 Hz tone as the cookbook says", async () => {
    const { session } = await signedIn();
    const low = await plainTrack(session, "Low", tone("low", ["synth", "20", "sine", "60", "vol", "0.25"]), 20);
    await b.context.addInitScript(() => {
      const w = window as unknown as { __contexts: number; AudioContext: typeof AudioContext };
      w.__contexts = 0;
      const Base = window.AudioContext;
      w.AudioContext = class extends Base {
        constructor(o?: AudioContextOptions) {
          super(o);
          w.__contexts++;
        }
      };
    });
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "setVolume", 0.8);
    await player(b.page, "playTracks", [low], 0);
    await until(() => playerView(b.page), (v) => !v.paused && v.time > 0.2);
    expect(await b.page.evaluate(() => (window as unknown as { __contexts: number }).__contexts)).toBe(0);

    await player(b.page, "setEQ", "bass-boost");
    const routed = await b.page.evaluate(() => {
      const e = (window as unknown as { __sonvexPlayer: Record<string, unknown> & { current: HTMLMediaElement; standby: HTMLMediaElement } }).__sonvexPlayer;
      const graph = (e as unknown as { deps: { graph: { isRouted(el: HTMLMediaElement): boolean; context(): AudioContext; filterNodes(): BiquadFilterNode[] } } }).deps.graph;
      return {
        contexts: (window as unknown as { __contexts: number }).__contexts,
        routed: [graph.isRouted(e.current), graph.isRouted(e.standby)],
        volumes: [e.current.volume, e.standby.volume],
        filters: graph.filterNodes().map((f) => [f.type, f.frequency.value, Math.round(f.Q.value * 10) / 10, f.gain.value]),
      };
    });
    expect(routed).toEqual({
      contexts: 1,
      routed: [true, true],
      volumes: [1, 1],
      filters: [
        ["peaking", 60, 1.4, 6],
        ["peaking", 250, 1.4, 4],
        ["peaking", 1000, 1.4, 0],
        ["peaking", 4000, 1.4, -1],
        ["peaking", 12000, 1.4, -1],
      ],
    });

    // The level of what the graph puts out, measured on its output.
    const level = () =>
      b.page.evaluate(async () => {
        const e = (window as unknown as { __sonvexPlayer: unknown }).__sonvexPlayer as { deps: { graph: { context(): AudioContext; output: GainNode } } };
        const ctx = e.deps.graph.context();
        const an = ctx.createAnalyser();
        an.fftSize = 8192;
        e.deps.graph.output.connect(an);
        const buf = new Float32Array(an.fftSize);
        const rms: number[] = [];
        for (let i = 0; i < 6; i++) {
          await new Promise((r) => setTimeout(r, 200));
          an.getFloatTimeDomainData(buf);
          rms.push(Math.sqrt(buf.reduce((s, v) => s + v * v, 0) / buf.length));
        }
        e.deps.graph.output.disconnect(an);
        return { rms: rms.sort((x, y) => x - y)[3], fs: ctx.sampleRate, state: ctx.state };
      });
    const boosted = await level();
    expect(boosted.state).toBe("running");
    await player(b.page, "setEQ", "flat");
    const flat = await level();
    // 0.25 of full scale through the output gain of 0.8: a sine's RMS.
    expect(flat.rms).toBeCloseTo((0.25 * 0.8) / Math.SQRT2, 2);
    expect(boosted.rms / flat.rms).toBeCloseTo(presetMagnitude([6, 4, 0, -1, -1], 60, boosted.fs), 1);
  });
});

describe("across the routes", () => {
  it("the player plays on while the user moves between pages", async () => {
    const { session } = await signedIn();
    const a = await plainTrack(session, "Long", tone("long", ["synth", "20", "sine", "330"]), 20);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [a], 0);
    await until(() => playerView(b.page), (v) => !v.paused && v.time > 0.3);
    const before = await playerView(b.page);
    await b.page.evaluate(() => (window as unknown as { next: { router: { push(p: string): void } } }).next.router.push("/tracks/"));
    await b.page.getByRole("heading", { name: "My tracks" }).waitFor();
    await b.page.evaluate(() => (window as unknown as { next: { router: { push(p: string): void } } }).next.router.push("/playlists/"));
    await b.waitForPath("/playlists/");
    await until(() => playerView(b.page), (v) => v.time > before.time + 1);
    const after = await playerView(b.page);
    expect([after.paused, after.src, after.currentIndex]).toEqual([false, before.src, 0]);
  });
});

describe("signing out", () => {
  it("ends the listening: nothing plays, the queue is empty, the recent plays stay the user's own", async () => {
    const { session, user } = await signedIn();
    const a = await plainTrack(session, "Mine", tone("mine", ["synth", "20", "sine", "500"]), 20);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [a], 0);
    await until(() => playerView(b.page), (v) => !v.paused && v.time > 0.3);
    await b.page.evaluate((key) => {
      localStorage.removeItem(key);
      new BroadcastChannel(key).postMessage({ event: "SIGNED_OUT", session: null });
    }, SESSION_KEY);
    await b.waitForPath("/sign-in/");
    await until(() => playerView(b.page), (v) => v.queue.length === 0);
    expect(await playerView(b.page)).toMatchObject({ currentIndex: null, isPlaying: false, currentSignedUrl: null, paused: true, src: null, standbySrc: null });
    expect(await b.page.getByRole("button", { name: "Expand player" }).count()).toBe(0);
    const keys = await b.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("sonvex-recent-played")));
    expect(keys).toEqual([`sonvex-recent-played-${user.id}`]);
  });
});

describe("the share dialog of the player bar", () => {
  it("checks the PIN, makes a link, and revokes it only once the site confirms", async () => {
    const { session } = await signedIn();
    const a = await plainTrack(session, "Shared", tone("shared", ["synth", "20", "sine", "550"]), 20);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [a], 0);
    await b.page.getByRole("button", { name: "Share track" }).click();
    const dialog = b.page.getByRole("dialog", { name: "Share track" });
    await dialog.getByText("Shared").waitFor();

    await dialog.getByRole("switch", { name: "Require PIN" }).check({ force: true });
    await dialog.getByPlaceholder("0000").fill("12");
    await dialog.getByRole("button", { name: "Create link" }).click();
    await dialog.getByText("PIN must be 4 digits.").waitFor();
    await dialog.getByPlaceholder("0000").fill("1234");
    await dialog.getByRole("button", { name: "Create link" }).click();
    const url = dialog.getByText(/^https:\/\/www\.sonvex\.test\/share\/[A-Za-z0-9_-]{32}$/);
    await url.waitFor();
    await dialog.getByAltText("QR code").waitFor();
    const [row] = await sql<{ token: string; access_code: string; expires_at: string }>(`select token, access_code, expires_at from public.track_share_links where track_id = $1`, [a.id]);
    expect(await url.textContent()).toBe(`https://www.sonvex.test/share/${row.token}`);
    expect(row.access_code).toBe("1234");

    await dialog.getByRole("tab", { name: "Manage" }).click();
    await dialog.getByText("Untitled link").waitFor();
    await dialog.getByText(/^Expires .* · 0 views · 0 dl · PIN$/).waitFor();

    // The site refuses once: the link stays, and the user is told.
    let refuse = true;
    await b.context.route("**/api/shares/*", async (route) => {
      if (route.request().method() === "DELETE" && refuse) {
        refuse = false;
        await route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ error: "Sonvex is busy. Try again in a moment." }) });
        return;
      }
      await route.fallback();
    });
    await dialog.getByRole("button", { name: "Revoke" }).click();
    await dialog.getByText("Sonvex is busy. Try again in a moment.").waitFor();
    expect(await dialog.getByText("Untitled link").count()).toBe(1);
    expect(await sql(`select 1 from public.track_share_links where token = $1`, [row.token])).toHaveLength(1);

    await dialog.getByRole("button", { name: "Revoke" }).click();
    await dialog.getByText("No active share links for this track.").waitFor();
    expect(await sql(`select 1 from public.track_share_links where token = $1`, [row.token])).toHaveLength(0);
  });
});

// Whether the user sees the element: shown, and on top at its centre.
async function seen(l: Locator): Promise<boolean> {
  if (!(await l.isVisible())) return false;
  return l.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.width > 0 && r.height > 0 && !!top && (el === top || el.contains(top));
  });
}

const bar = () => b.page.locator("[data-player-bar]");
// The notice was shown where the user sees it.
const told = async (text: string) => until(() => seenNotices(b.page), (n) => n.some((x) => x.text === text && x.seen));

describe("audio that does not load", () => {
  // The element's request for the track's signed URL (the signing request
  // itself carries no token).
  const mediaOf = (path: string) => (url: URL) => url.pathname.endsWith(`/sign/tracks/${path}`) && url.searchParams.has("token");

  it.each([
    ["a 404 from storage", (r: Route) => r.fulfill({ status: 404, body: "" })],
    ["a 502 from storage", (r: Route) => r.fulfill({ status: 502, body: "" })],
    ["an aborted connection", (r: Route) => r.abort("connectionreset")],
    ["a file that is no audio", null],
  ] as const)("%s: the player says so, stops, and Next plays the rest of the queue", async (_what, answer) => {
    const { session } = await signedIn();
    const broken = answer
      ? await plainTrack(session, "Broken", tone("broken", ["synth", "4", "sine", "300"]), 4)
      : await plainTrack(session, "Broken", randomBytes(64 * 1024), 4);
    const good = await plainTrack(session, "Good", tone("good", ["synth", "6", "sine", "520"]), 6);
    if (answer) await b.context.route(mediaOf(broken.storage_path), answer);
    await watchNotices(b.context);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [broken, good], 0, "test");

    await told("Couldn't play this track.");
    await until(() => playerView(b.page), (v) => !v.isPlaying);
    expect(await playerView(b.page)).toMatchObject({ currentIndex: 0, currentSignedUrl: null, paused: true });
    expect(await seen(bar().getByRole("button", { name: "Play", exact: true }))).toBe(true);
    expect(await bar().getByRole("button", { name: "Pause", exact: true }).count()).toBe(0);

    await bar().getByRole("button", { name: "Next" }).click();
    await until(() => playerView(b.page), (v) => v.currentIndex === 1 && !v.paused && v.time > 0.3);
    expect(await seen(bar().getByRole("button", { name: "Pause", exact: true }))).toBe(true);
    await bar().getByRole("button", { name: "Expand player" }).getByText("Good").waitFor();
  });

  it("is not recorded as played: Recently played holds only the track that played", async () => {
    const { session, user } = await signedIn();
    const broken = await plainTrack(session, "Never heard", tone("broken", ["synth", "4", "sine", "300"]), 4);
    const good = await plainTrack(session, "Heard", tone("good", ["synth", "6", "sine", "520"]), 6);
    await b.context.route(mediaOf(broken.storage_path), (r) => r.fulfill({ status: 404, body: "" }));
    await watchNotices(b.context);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [broken, good], 0, "test");
    await told("Couldn't play this track.");
    await until(() => playerView(b.page), (v) => !v.isPlaying);
    // The user tries once more: the second start fails as well.
    await bar().getByRole("button", { name: "Play", exact: true }).click();
    await until(() => playerView(b.page), (v) => v.currentIndex === 0 && !v.isPlaying && v.paused);
    await bar().getByRole("button", { name: "Next" }).click();
    await until(() => playerView(b.page), (v) => v.currentIndex === 1 && !v.paused && v.time > 0.3);

    await b.page.reload();
    const recent = b.page.getByRole("region", { name: "Recently played" });
    await recent.getByText("Heard", { exact: true }).waitFor();
    expect(await seen(recent.getByText("Heard", { exact: true }))).toBe(true);
    expect(await recent.getByText("Never heard").count()).toBe(0);
    const events = await sql<{ track_id: string }>(`select track_id from public.user_play_events where user_id = $1`, [user.id]);
    expect(events.map((e) => e.track_id)).not.toContain(broken.id);
  });

  it("reached by the end of the track before, gives way to the one after it", async () => {
    const { session } = await signedIn();
    const first = await plainTrack(session, "First", tone("short", ["synth", "1", "sine", "440"]), 1);
    const broken = await plainTrack(session, "Broken", tone("broken", ["synth", "4", "sine", "300"]), 4);
    const last = await plainTrack(session, "Last", tone("last", ["synth", "6", "sine", "660"]), 6);
    await b.context.route(mediaOf(broken.storage_path), (r) => r.fulfill({ status: 404, body: "" }));
    await watchNotices(b.context);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [first, broken, last], 0);
    await until(() => playerView(b.page), (v) => v.currentIndex === 2 && !v.paused && v.time > 0.3);
    await told("Couldn't play this track.");
    await bar().getByRole("button", { name: "Expand player" }).getByText("Last").waitFor();
  });
});

describe("a new queue whose track cannot be had", () => {
  it("leaves the queue, the bar and the waveform with the track that plays on", async () => {
    const { session } = await signedIn();
    const playing = await plainTrack(session, "Playing on", tone("on", ["synth", "20", "sine", "440"]), 20);
    const locked = await encryptedTrackRow(session, "Locked", 20);
    const other = await plainTrack(session, "Other", tone("other", ["synth", "4", "sine", "880"]), 4);
    // No connection for the locked track's storage.
    await b.context.route((url) => url.pathname.endsWith(`/sign/tracks/${locked.storage_path}`), (r) => r.abort("internetdisconnected"));
    await watchNotices(b.context);
    const waveformRequests: string[] = [];
    b.page.on("request", (r) => {
      if (r.url().includes("/waveform")) waveformRequests.push(`${r.method()} ${new URL(r.url()).pathname}`);
    });
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [playing], 0, "home");
    await until(() => playerView(b.page), (v) => !v.paused && v.time > 0.3);
    await b.page.locator('[data-waveform="points"]').waitFor({ timeout: 30_000 });

    await player(b.page, "playTracks", [locked, other], 0, "shared");
    await told("Couldn't reach Sonvex. Check your connection.");
    const v = await playerView(b.page);
    expect(v).toMatchObject({ queue: [{ id: playing.id }], currentIndex: 0, isPlaying: true, paused: false });
    expect(v.currentSignedUrl).toContain(playing.storage_path);
    await bar().getByRole("button", { name: "Expand player" }).getByText("Playing on").waitFor();
    expect(await bar().getByText("Locked").count()).toBe(0);
    // It plays on for a second more, drawing its own waveform; nothing was
    // asked or stored for the locked track.
    await until(() => playerView(b.page), (s) => s.time > v.time + 1);
    expect(await seen(b.page.locator('[data-waveform="points"]'))).toBe(true);
    expect(waveformRequests.filter((r) => r.includes(locked.id))).toEqual([]);
    expect(await sql(`select track_id from public.track_waveforms where track_id = $1`, [locked.id])).toEqual([]);
  });
});

describe("Now Playing after a sign-out", () => {
  it("the next start, signed in again, shows the bar only and pushes no history entry", async () => {
    const { session } = await signedIn();
    const a = await plainTrack(session, "Again", tone("again", ["synth", "20", "sine", "500"]), 20);
    await b.open("/home/", session);
    await readyPlayer(b.page);
    await player(b.page, "playTracks", [a], 0);
    await until(() => playerView(b.page), (v) => !v.paused && v.time > 0.3);
    await bar().getByRole("button", { name: "Expand player" }).click();
    const nowPlaying = b.page.getByRole("dialog", { name: "Now Playing" });
    await nowPlaying.waitFor();
    expect(await seen(nowPlaying.getByRole("heading", { name: "Now Playing" }))).toBe(true);

    await b.page.evaluate((key) => {
      localStorage.removeItem(key);
      new BroadcastChannel(key).postMessage({ event: "SIGNED_OUT", session: null });
    }, SESSION_KEY);
    await b.waitForPath("/sign-in/");
    await b.page.getByRole("button", { name: "Or sign in with email/Apple ID" }).click();
    await b.page.getByLabel("Email or username").fill("alice@example.com");
    await b.page.getByLabel("Password").fill("correct horse battery");
    await b.page.getByRole("button", { name: "Sign in", exact: true }).click();
    await b.waitForPath("/home/");
    const entries = await b.page.evaluate(() => history.length);

    await player(b.page, "playTracks", [a], 0);
    await until(() => playerView(b.page), (v) => !v.paused && v.time > 0.3);
    expect(await seen(bar().getByRole("button", { name: "Expand player" }))).toBe(true);
    expect(await nowPlaying.count()).toBe(0);
    expect(await b.page.evaluate(() => [history.length, !!(history.state as Record<string, unknown> | null)?.sonvexFullscreen])).toEqual([entries, false]);
  });
});
