// Every route a signed-in user opens, with each backend and site request it
// makes on load failing in turn: once answered with a 500 (a plain-text
// body, as a proxy in front of a broken server sends it) and once with the
// connection reset. The page must say so where the user looks (the text on
// top, in contrast), never show the empty state, a success or another
// item's data instead, and the database must be as it was.
//
// Each route first loads once unharmed: the requests it makes are recorded
// and each one must be named in the route's table below, so a request added
// to a page later joins the sweep or fails it. Requests of the frame (the
// session guard, the top bar, the realtime socket) are made on every route;
// they are failed on the home page alone. The track and playlist pages are
// reached from another item of their kind without a reload, the way the
// user moves between them, and each case opens an item of its own, never
// loaded before.
//
// A `known` mark names a fault that is being mended elsewhere, with a line
// of what the user sees: the case asserts that the fault is still there (a
// mended one fails the sweep, so that the mark is lifted), and anything
// else the case finds still fails it.
import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { secondPage, sql, useBrowser } from "./harness";
import { account, seedPlaylist, seedTrack } from "./library-fixture";
import { plainTrack } from "./player-fixture";
import { PAGE_ORIGIN } from "./local-site";
import { firstShown, settle, signature, textLocator, unseen, visibleText, watchNetwork, type Net } from "./sweep-kit";

const b = useBrowser();

type Mode = "500" | "reset";
const MODES: Mode[] = ["500", "reset"];

// ---- the routes and what each request's failure must show ----

type World = Awaited<ReturnType<typeof seedWorld>>;

type Rule = {
  // The request, by its signature.
  match: RegExp;
  // Its failure must show this text (a string is matched exactly)...
  fails?: string | RegExp;
  // ...or the page may go on without it, showing its content (the reason),
  // or this text of it where the content changes.
  tolerated?: string;
  shows?: string | RegExp;
  // Done after the page settled, to reach where the failure shows.
  then?: (page: Page) => Promise<void>;
  known?: Known[];
  // The route's `never` texts, when this request's failure leaves others.
  never?: (string | RegExp)[];
};

// A fault mended elsewhere: what the user sees, the finding of the sweep
// that shows it, and the modes it shows in (both unless said); `maybe` for
// a consequence that shows only when the answers come in a certain order.
type Known = { note: string; finding: RegExp; modes?: Mode[]; maybe?: boolean };

type RouteSpec = {
  name: string;
  // A fresh target for each case (its path).
  target(w: World, index: number): Promise<string>;
  // A fresh other item for each case, which the target is reached from
  // without a reload: its path, and a text that only its page shows.
  // Without it, each case is a full load of the target.
  from?: (w: World, index: number) => Promise<{ path: string; text: string }>;
  // Done once the route shows, to make it ask for its data (typing a search).
  prepare?: (page: Page) => Promise<void>;
  // A text of the route's content, shown when nothing failed.
  ready: string | RegExp;
  // Texts that must never show when a request failed: the empty state, a
  // success, a claim that the item does not exist.
  never: (string | RegExp)[];
  rules: Rule[];
  // Faults of every case of the route.
  known?: Known[];
};

const COULDNT = (what: string) => `Couldn't load ${what}.`;
const NO_VERSIONS = "No versions yet. Upload a new file above to start tracking versions.";
const NO_FEEDBACK = "No feedback yet. Share this track to receive comments.";

// Requests of the frame, made on every route; failed on the home page alone.
const FRAME: Rule[] = [
  { match: /^GET \/rest\/profiles select=username$/, tolerated: "the guard goes on, the top bar shows the e-mail address in the end" },
  { match: /^GET \/rest\/user_keys /, tolerated: "an unknown key status lets the user through" },
  { match: /^WS realtime$/, tolerated: "live changes only; the page shows what it loaded" },
  {
    match: /^GET \/api\/notifications$/,
    fails: "Couldn't load your notifications.",
    never: ["No notifications yet", "All caught up"],
    then: async (page) => {
      await page.getByRole("button", { name: "Notifications" }).click();
      await page.getByRole("dialog", { name: "Notifications" }).waitFor();
    },
  },
];

const ROUTES: RouteSpec[] = [
  {
    name: "home",
    target: async () => "/home/",
    ready: /^Good (morning|afternoon|evening), Alice A$/,
    never: ["Your library is empty", "Upload your first track to get started."],
    rules: [
      ...FRAME,
      { match: /^GET \/rest\/profiles select=username,display_name$/, tolerated: "the greeting goes without a name", shows: /^Good (morning|afternoon|evening), there$/ },
      { match: /^GET \/rest\/tracks select=id,title,artist,storage_path,encryption_version,web_storage_path,format,duration,cover_art_path,created_at$/, fails: COULDNT("your home page") },
      { match: /^GET \/rest\/playlists select=id,name,cover_art_path$/, fails: COULDNT("your home page") },
    ],
  },
  {
    name: "tracks",
    target: async () => "/tracks/",
    ready: "My tracks",
    never: ["Your library is empty", "Upload your first track to get started."],
    rules: [
      { match: /^GET \/rest\/tracks select=id,title,artist,album,year,/, fails: COULDNT("your tracks") },
      // The shared section's red line carries the backend's own message.
      { match: /^POST \/rest\/rpc\/get_tracks_shared_with_me$/, fails: /^(Internal Server Error|TypeError: Failed to fetch)$/ },
      { match: /^GET \/rest\/notifications select=/, fails: "Couldn't load your invitations. Check your connection and try again." },
    ],
  },
  {
    name: "track",
    from: async (w, i) => {
      const { id } = await seedTrack(w.alice.user.id, { title: `Before track ${i}` });
      w.ids.add(id);
      return { path: `/track/?id=${id}`, text: `Before track ${i}` };
    },
    target: async (w, i) => {
      const { id } = await seedTrack(w.alice.user.id, { title: `Case track ${i}` });
      w.ids.add(id);
      return `/track/?id=${id}`;
    },
    ready: /^Case track \d+$/,
    never: [NO_VERSIONS, NO_FEEDBACK],
    rules: [
      { match: /^GET \/rest\/tracks select=id,title,artist,album,year,bpm,/, fails: COULDNT("this track") },
      { match: /^GET \/api\/tracks\/:id\/versions$/, fails: /^Couldn't load/, never: [NO_VERSIONS] },
      { match: /^GET \/api\/tracks\/:id\/feedback$/, fails: /^Couldn't load/, never: [NO_FEEDBACK] },
    ],
  },
  { name: "upload", target: async () => "/tracks/upload/", ready: "Upload tracks", never: [], rules: [] },
  {
    name: "playlists",
    target: async () => "/playlists/",
    ready: "Alice's mix",
    never: ["No playlists yet", "Create a playlist to group your tracks."],
    rules: [
      { match: /^GET \/rest\/playlists select=id,name,created_at,cover_art_path,is_public,show_on_profile$/, fails: COULDNT("your playlists") },
      { match: /^GET \/rest\/playlist_collaborators select=playlist_id$/, fails: COULDNT("your playlists") },
      { match: /^GET \/rest\/playlists select=id,name,created_at,cover_art_path,user_id$/, fails: COULDNT("your playlists") },
      { match: /^GET \/rest\/playlist_tracks select=playlist_id$/, fails: COULDNT("your playlists") },
      { match: /^GET \/api\/playlist-owners\?ids$/, tolerated: "the shared card reads \"Shared\" without the owner's name" },
    ],
  },
  {
    name: "playlist",
    from: async (w, i) => {
      const id = await seedPlaylist(w.alice.user.id, `Before list ${i}`);
      w.ids.add(id);
      await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [id, w.alpha.id]);
      return { path: `/playlist/?id=${id}`, text: `Before list ${i}` };
    },
    target: async (w, i) => {
      const id = await seedPlaylist(w.bob.user.id, `Case list ${i}`);
      w.ids.add(id);
      await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [id, w.bobsong.id]);
      await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [id, w.alice.user.id]);
      return `/playlist/?id=${id}`;
    },
    ready: /^Case list \d+$/,
    never: ["This playlist is empty.", "This playlist doesn't exist or you don't have access."],
    rules: [
      { match: /^GET \/rest\/playlists select=id,name,created_at,cover_art_path,user_id$/, fails: COULDNT("this playlist") },
      { match: /^GET \/rest\/playlist_collaborators select=role$/, fails: COULDNT("this playlist") },
      { match: /^GET \/api\/playlist-owners\?ids$/, tolerated: "no owner line above the name" },
      { match: /^POST \/rest\/rpc\/get_playlist_tracks$/, fails: COULDNT("this playlist") },
      { match: /^GET \/rest\/playlists select=description$/, fails: COULDNT("this playlist") },
    ],
  },
  {
    name: "shares",
    target: async () => "/shares/",
    // The card's name is squeezed out of sight while its cover is mended elsewhere.
    ready: "All (1)",
    never: ["No share links yet."],
    rules: [{ match: /^GET \/api\/shares\/mine$/, fails: COULDNT("your share links") }],
  },
  {
    name: "search",
    target: async () => "/search/",
    prepare: async (page) => page.getByRole("searchbox", { name: "Search" }).fill("alp"),
    ready: "Alpha",
    never: [/^No results for/],
    rules: [{ match: /^GET \/api\/search\?q$/, fails: /^Couldn't|^Search failed|^Something went wrong/ }],
  },
  {
    name: "settings",
    target: async () => "/settings/",
    ready: "Account settings",
    never: [],
    rules: [
      // The two-factor card: no state, and so no decision, on what is unknown.
      { match: /^GET \/auth\/user$/, fails: "Couldn't load your two-factor settings. Check your connection and try again.", never: ["{}", "Disabled", "Enabled", "Enable 2FA", "Disable 2FA"] },
      { match: /^GET \/rest\/profiles select=username,display_name,bio,/, fails: COULDNT("your settings") },
      { match: /^GET \/rest\/profiles select=is_public,/, fails: /^Couldn't load/ },
      { match: /^GET \/rest\/profiles select=featured_track_id$/, fails: /^Couldn't load/ },
      { match: /^GET \/rest\/tracks select=id,title,artist,storage_path,encryption_version,web_storage_path$/, fails: /^Couldn't load/ },
    ],
  },
  {
    name: "profile",
    target: async () => "/profile/",
    ready: "Alice A",
    never: [],
    rules: [
      { match: /^GET \/api\/profile$/, fails: COULDNT("your profile") },
      { match: /^GET \/api\/profile\/stats$/, fails: COULDNT("your listening statistics") },
      { match: /^GET \/rest\/profiles select=featured_track_id$/, fails: COULDNT("your featured track") },
      { match: /^GET \/rest\/tracks select=/, fails: COULDNT("your featured track") },
      { match: /^GET \/rest\/playlists select=id,name,cover_art_path$/, fails: COULDNT("the playlist on your profile") },
      { match: /^HEAD \/rest\/playlist_tracks select=id$/, fails: COULDNT("the playlist on your profile") },
    ],
  },
  {
    name: "public profile",
    target: async (w) => `/user/?id=bob${w.k}`,
    ready: "Bob B",
    never: ["User not found"],
    rules: [{ match: /^GET \/api\/public-profile\/bob\d+$/, fails: "Couldn't load this profile" }],
  },
  {
    name: "analytics",
    target: async () => "/analytics/",
    ready: "Total plays",
    never: [],
    rules: [{ match: /^GET \/api\/analytics\/overview$/, fails: COULDNT("analytics") }],
  },
  {
    name: "open link",
    target: async (w) => `/open/?share=${w.bobToken}`,
    ready: "Bobsong",
    never: [],
    rules: [{ match: /^GET \/api\/shares\/:token$/, fails: "Couldn't open this link" }],
  },
  {
    name: "encryption",
    target: async () => "/encryption/",
    ready: "Protect your music",
    never: [],
    rules: [{ match: /^GET \/auth\/user$/, fails: "Couldn't load your account.", never: ["Protect your music", "Unlock your music"] }],
  },
];

// ---- the world every route is opened in ----

// One world per window of the sweep: its own people, so that windows
// running side by side never see each other's data.
async function seedWorld(k: number) {
  const alice = await account(`alice${k}`, "Alice A");
  const bob = await account(`bob${k}`, "Bob B");
  await sql(`update public.profiles set is_public = true where id = $1`, [bob.user.id]);
  const alpha = await plainTrack(alice.session, "Alpha", Buffer.from("the bytes of Alpha"), 3);
  const bobsong = await plainTrack(bob.session, "Bobsong", Buffer.from("the bytes of Bobsong"), 3);
  const mine = await seedPlaylist(alice.user.id, "Alice's mix");
  await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [mine, alpha.id]);
  await sql(`update public.playlists set is_public = true, show_on_profile = true where id = $1`, [mine]);
  await sql(`update public.profiles set featured_track_id = $1 where id = $2`, [alpha.id, alice.user.id]);
  const bobs = await seedPlaylist(bob.user.id, "Bobs");
  await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [bobs, bobsong.id]);
  await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [bobs, alice.user.id]);
  const link = `insert into public.track_share_links (track_id, owner_user_id, token, label, allow_download, is_private, allow_feedback) values ($1, $2, $3, $4, true, false, false)`;
  await sql(link, [alpha.id, alice.user.id, `alicelink${k}`.padEnd(32, "a"), "For Ann"]);
  const bobToken = `boblink${k}`.padEnd(32, "b");
  await sql(link, [bobsong.id, bob.user.id, bobToken, "For Alice"]);
  await sql(`insert into public.user_play_events (user_id, track_id) values ($1, $2)`, [bob.user.id, alpha.id]);
  // The ids that rows of this world carry, for the database comparison.
  const ids = new Set([alice.user.id, bob.user.id, alpha.id, bobsong.id, mine, bobs]);
  return { k, alice, bob, alpha, bobsong, mine, bobs, bobToken, ids };
}

// Everything of one world the user could have changed, as text: the rows
// of the schema's tables and the stored objects that carry one of its ids.
// The links' view counters are left out: a link that opens counts a view,
// as it should.
async function snapshot(w: World): Promise<Record<string, string>> {
  const tables = await sql<{ name: string }>(`select table_name as name from information_schema.tables where table_schema = 'public' and table_type = 'BASE TABLE' order by 1`);
  const parts = tables.map((t) => `'${t.name}', (select coalesce(json_agg(x order by x::text), '[]'::json) from public.${t.name} x where x::text ~ $1)`);
  const [row] = await sql<{ all: Record<string, unknown[]> }>(
    `select json_build_object(${parts.join(", ")}, 'storage.objects', (select coalesce(json_agg(o.bucket_id || '/' || o.name order by o.bucket_id, o.name), '[]'::json) from storage.objects o where o.name ~ $1)) as all`,
    [[...w.ids].join("|")],
  );
  const out: Record<string, string> = {};
  for (const [name, rows] of Object.entries(row.all)) {
    out[name] = JSON.stringify(rows.map((r) => (r && typeof r === "object" ? { ...r, view_count: undefined } : r)));
  }
  return out;
}

function changed(before: Record<string, string>, after: Record<string, string>): string[] {
  return Object.keys({ ...before, ...after }).filter((k) => before[k] !== after[k]);
}

// ---- one route, all its cases ----

async function go(page: Page, spec: RouteSpec, path: string): Promise<void> {
  if (spec.from) {
    // The app's router follows the history API: the page stays, the item changes.
    await page.evaluate((p) => history.pushState(null, "", p), path);
  } else {
    await page.goto(PAGE_ORIGIN + path, { waitUntil: "commit" });
  }
  await spec.prepare?.(page);
}

async function failing(page: Page, sig: string, mode: Mode, onHit: () => Promise<void>): Promise<() => Promise<void>> {
  if (sig === "WS realtime") {
    // A socket has no status: the server closes it at once, as on an error.
    await page.routeWebSocket(/\/realtime\/v1\//, async (ws) => {
      await onHit();
      if (mode === "500") await ws.close({ code: 1011, reason: "internal error" });
    });
    return () => page.unrouteAll({ behavior: "ignoreErrors" });
  }
  const handler = async (route: Route) => {
    const req = route.request();
    if (signature(req.method(), req.url()) !== sig) return route.fallback();
    await onHit();
    if (mode === "reset") return route.abort("connectionreset");
    const origin = req.headers()["origin"] ?? "*";
    return route.fulfill({ status: 500, contentType: "text/plain", body: "Internal Server Error", headers: { "access-control-allow-origin": origin } });
  };
  await page.route("**/*", handler);
  return () => page.unroute("**/*", handler);
}

async function sweep(spec: RouteSpec, w: World, page: Page, net: Net, problems: string[], known: string[]): Promise<void> {
  let index = 0;

  // The unharmed load: the route's content, and the requests it makes.
  const first = await spec.target(w, index);
  const before = await spec.from?.(w, index);
  index++;
  if (before) {
    await page.goto(PAGE_ORIGIN + before.path);
    await textLocator(page, before.text).first().waitFor({ timeout: 30_000 });
    await settle(page, net);
  }
  net.seen.clear();
  await go(page, spec, first);
  await textLocator(page, spec.ready).first().waitFor({ timeout: 30_000 });
  await settle(page, net);
  const made = [...net.seen];
  for (const s of made) {
    if (!spec.rules.some((r) => r.match.test(s)) && !FRAME.some((r) => r.match.test(s))) problems.push(`${spec.name}: the request "${s}" is in no table of this sweep`);
  }
  const cases = made.filter((s) => spec.rules.some((r) => r.match.test(s)));
  for (const r of spec.rules) if (!cases.some((s) => r.match.test(s))) problems.push(`${spec.name}: the page no longer makes ${r.match}`);

  for (const sig of cases) {
    const rule = spec.rules.find((r) => r.match.test(sig))!;
    for (const mode of sig === "WS realtime" ? (["500"] as Mode[]) : MODES) {
      const name = `${spec.name}: ${sig} (${mode})`;
      const found: string[] = [];
      const target = await spec.target(w, index);
      const from = await spec.from?.(w, index);
      index++;
      const other = from?.text;
      if (from) {
        // On another item first, as the user would be, loaded unharmed.
        await page.evaluate((p) => history.pushState(null, "", p), from.path);
        await textLocator(page, from.text).first().waitFor({ timeout: 30_000 });
        await settle(page, net);
      }
      const stored = await snapshot(w);
      let hit = false;
      const stop = await failing(page, sig, mode, async () => {
        // The page asks for the new item's data once it has drawn the new
        // item: what it shows now is what it shows while loading.
        if (!hit && other && (await page.evaluate(() => document.body.innerText).catch(() => "")).includes(other)) {
          found.push(`while loading it shows "${other}" of the other item`);
        }
        hit = true;
      });
      try {
        await go(page, spec, target);
        await expect.poll(() => hit, { timeout: 30_000 }).toBe(true);
        await rule.then?.(page);
        const want = rule.fails ?? rule.shows ?? spec.ready;
        // After the first failed attempt: a reset read is tried three times more
        // over seven seconds before the page hears of it.
        const never = rule.never ?? spec.never;
        const shown = await firstShown(page, [want, ...never], 30_000);
        if (shown === null) found.push(rule.fails ? `no visible "${rule.fails}"` : `its content ("${want}") is gone`);
        else if (shown === want && rule.fails) {
          const why = await unseen((await visibleText(page, want))!);
          if (why) found.push(`"${want}" is not seen: ${why}`);
        }
        for (const t of never) if (await visibleText(page, t)) found.push(`it shows "${t}"`);
        if (other && (await page.evaluate(() => document.body.innerText)).includes(other)) found.push(`it shows "${other}" of the other item`);
        const writes = changed(stored, await snapshot(w));
        if (writes.length > 0) found.push(`it wrote to ${writes.join(", ")}`);
      } catch (e) {
        found.push(`the case broke off: ${(e as Error).message.split("\n")[0]}`);
      } finally {
        await stop();
      }
      if (process.env.SWEEP_TRACE) console.log(`${name}: ${found.length === 0 ? "as it should" : found.join("; ")}`);
      if (process.env.SWEEP_SHOTS && found.length > 0) await page.screenshot({ path: `${process.env.SWEEP_SHOTS}/${name.replace(/[^a-z0-9]+/gi, "_").slice(0, 90)}.png`, fullPage: true });
      const marks = [...(spec.known ?? []), ...(rule.known ?? [])].filter((k) => !k.modes || k.modes.includes(mode));
      for (const k of marks) {
        if (found.some((f) => k.finding.test(f))) known.push(`${name}: ${k.note}`);
        else if (!k.maybe) problems.push(`${name}: marked as a known fault (${k.note}) but it no longer shows: lift the mark`);
      }
      const rest = found.filter((f) => !marks.some((k) => k.finding.test(f)));
      if (rest.length > 0) problems.push(`${name}: ${rest.join("; ")}`);
    }
  }
}

// Windows that work through the routes side by side: most of a case is
// waiting (the backend client retries a reset request three times over
// seven seconds), and one window alone would take many minutes.
const WINDOWS = 3;

describe("a failing backend or site", () => {
  // SWEEP_ROUTES="shares,playlist" narrows the sweep to those routes;
  // SWEEP_TRACE=1 prints each case's outcome, SWEEP_SHOTS=<dir> keeps a
  // screenshot of each case that found something.
  it("shows on every route that it failed, and nothing else", async () => {
    const only = process.env.SWEEP_ROUTES?.split(",");
    const queue = ROUTES.filter((r) => !only || only.includes(r.name));
    const problems = new Map<string, string[]>();
    const known: string[] = [];
    const windows = Array.from({ length: Math.min(WINDOWS, queue.length) }, async (_, k) => {
      const w = await seedWorld(k);
      const { context, page } = await secondPage(b, "/home/", w.alice.session);
      const net = watchNetwork(page);
      try {
        for (let spec = queue.shift(); spec; spec = queue.shift()) {
          const found: string[] = [];
          problems.set(spec.name, found);
          try {
            await sweep(spec, w, page, net, found, known);
          } catch (e) {
            found.push(`${spec.name}: the route broke off: ${(e as Error).message.split("\n")[0]}`);
          }
        }
      } finally {
        // Requests still on their way to the site stand-in are dropped.
        await context.unrouteAll({ behavior: "ignoreErrors" });
        await context.close();
      }
    });
    await Promise.all(windows);
    if (known.length > 0) console.log(`Known faults, mended elsewhere:\n  ${known.join("\n  ")}`);
    expect(ROUTES.flatMap((r) => problems.get(r.name) ?? [])).toEqual([]);
  }, 1_800_000);
});
