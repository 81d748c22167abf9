// The library page in Chromium against the local backend: sorts and the
// filter over awkward titles, playing from a filtered list, a delete the
// site refuses that puts the row back, selection and the bulk add with a
// refusal named, a long list drawn lazily (its first frame after a route
// change fills the view with no more rows than fit), tracks shared with
// the user accepted and declined, a failed load that says so, and, with a
// stand-in for the desktop program's native side, the offline mark of a
// track from a watched folder following the folder.
import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { sql, useBrowser } from "./harness";
import { account, seedPlaylist, seedShare, seedTrack } from "./library-fixture";
import { BACKEND_URL, SITE_ORIGIN } from "./local-site";
import { nativeStandIn } from "./native-stand-in";
import { playerView } from "./player-fixture";
import { expectSeen } from "./seen";
import { failOnce, is } from "./fail-once";

const b = useBrowser();

// The page's player, once it is there (no click: a click could land on a row).
const playerReady = (page: Page) => page.waitForFunction(() => !!(window as unknown as { __sonvexPlayer?: unknown }).__sonvexPlayer, null, { timeout: 30_000 });

const until = <T>(read: () => Promise<T>, ok: (v: T) => boolean) => expect.poll(read, { timeout: 30_000, interval: 100 }).toSatisfy(ok);

const shownTitles = (page: Page) =>
  page.getByRole("list", { name: "Track list" }).getByRole("listitem").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));

async function library(session: Parameters<typeof b.open>[1]) {
  const page = await b.open("/tracks/", session);
  await page.getByRole("heading", { name: "My tracks" }).waitFor({ timeout: 30_000 });
  return page;
}

// 400 tracks "Track 1" … "Track 400", newest first.
const seedLongList = (userId: string) =>
  sql(
    `insert into public.tracks (user_id, title, file_size, storage_path, created_at)
     select $1::uuid, 'Track ' || i, 1000, $1::text || '/' || gen_random_uuid() || '.mp3', now() - make_interval(secs => i)
     from generate_series(1, 400) i`,
    [userId],
  );

describe("the library list", () => {
  it("sorts, filters and plays the whole sorted library from a filtered row", async () => {
    const { user, session } = await account("alice");
    // Newest first as loaded: zoë, Apple, (no title), éclair, banana.
    const zoe = await seedTrack(user.id, { title: "zoë", artist: "Émile", duration: 200, bpm: 90, minutesAgo: 1 });
    const apple = await seedTrack(user.id, { title: "Apple", artist: "bob", bpm: 128, minutesAgo: 2 });
    await seedTrack(user.id, { title: null, artist: null, duration: 30, minutesAgo: 3 });
    const eclair = await seedTrack(user.id, { title: "éclair", artist: "Zed", duration: 200, bpm: 128, minutesAgo: 4 });
    const banana = await seedTrack(user.id, { title: "banana", artist: "ada", album: "Fruit", duration: 45, bpm: 90, minutesAgo: 5 });
    const page = await library(session);
    await page.getByText("5 tracks").waitFor();

    const cases: [string, string[]][] = [
      ["Newest first", ["zoë", "Apple", "Untitled", "éclair", "banana"]],
      ["Oldest first", ["banana", "éclair", "Untitled", "Apple", "zoë"]],
      ["Title A–Z", ["Untitled", "Apple", "banana", "éclair", "zoë"]],
      ["Artist A–Z", ["Untitled", "banana", "Apple", "zoë", "éclair"]],
      ["Shortest first", ["Apple", "Untitled", "banana", "zoë", "éclair"]],
      ["BPM (high–low)", ["Apple", "éclair", "zoë", "banana", "Untitled"]],
    ];
    for (const [label, want] of cases) {
      await page.getByRole("combobox", { name: "Sort" }).selectOption({ label });
      await until(() => shownTitles(page), (t) => JSON.stringify(t) === JSON.stringify(want));
    }

    // Sorted by title, filtered to two rows: a click queues all five.
    await page.getByRole("combobox", { name: "Sort" }).selectOption({ label: "Title A–Z" });
    const search = page.getByRole("searchbox", { name: "Search tracks" });
    await search.fill("  B ");
    await until(() => shownTitles(page), (t) => JSON.stringify(t) === JSON.stringify(["Apple", "banana"]));
    await playerReady(page);
    await page.getByRole("listitem", { name: "banana" }).click();
    await until(() => playerView(page), (v) => v.currentIndex === 2 && v.queue.length === 5);
    expect((await playerView(page)).queue.map((q) => q.id).slice(1, 5)).toEqual([apple.id, banana.id, eclair.id, zoe.id]);

    await search.fill("Fruit");
    await page.getByText("No tracks match “Fruit”").waitFor();
    expect(await page.getByRole("button", { name: "Play all" }).isVisible()).toBe(true);
    await page.getByRole("button", { name: "Clear search" }).click();
    await until(() => shownTitles(page), (t) => t.length === 5);
  });

  it("puts a row back with the alert when the site refuses its delete, and deletes it when the site agrees", async () => {
    const { user, session } = await account("alice");
    await seedTrack(user.id, { title: "Keeper", minutesAgo: 1 });
    const doomed = await seedTrack(user.id, { title: "Doomed", minutesAgo: 2 });
    await seedTrack(user.id, { title: "Last", minutesAgo: 3 });
    const page = await library(session);
    await until(() => shownTitles(page), (t) => t.length === 3);

    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route(`${SITE_ORIGIN}/api/tracks/${doomed.id}`, async (route: Route) => {
      if (route.request().method() !== "DELETE") return route.fallback();
      await held;
      await route.fulfill({ status: 500, body: "upstream exploded" });
    });
    const alerts: string[] = [];
    page.on("dialog", (d) => {
      alerts.push(d.message());
      void d.accept();
    });

    const remove = async () => {
      await page.getByRole("listitem", { name: "Doomed" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Delete" }).click();
      const dialog = page.getByRole("dialog", { name: "Delete track" });
      await dialog.getByText("Delete “Doomed”?").waitFor();
      await dialog.getByText("This cannot be undone.").waitFor();
      await dialog.getByRole("button", { name: "Delete" }).click();
    };
    await remove();
    // The row leaves at once, while the site is still answering.
    await until(() => shownTitles(page), (t) => JSON.stringify(t) === JSON.stringify(["Keeper", "Last"]));
    release();
    await until(async () => alerts, (a) => a.length === 1);
    expect(alerts).toEqual(["Delete failed: 500"]);
    await until(() => shownTitles(page), (t) => JSON.stringify(t) === JSON.stringify(["Keeper", "Doomed", "Last"]));
    expect(await sql(`select title from public.tracks where id = $1`, [doomed.id])).toEqual([{ title: "Doomed" }]);

    await page.unroute(`${SITE_ORIGIN}/api/tracks/${doomed.id}`);
    await remove();
    await until(async () => (await sql(`select id from public.tracks where id = $1`, [doomed.id])).length, (n) => n === 0);
    await until(() => shownTitles(page), (t) => JSON.stringify(t) === JSON.stringify(["Keeper", "Last"]));
    expect(alerts).toHaveLength(1);
  });

  it("the menu's Add to playlist says when adding or creating fails, and an addition whose answer is lost is done", async () => {
    const { user, session } = await account("alice");
    const song = await seedTrack(user.id, { title: "Song" });
    const road = await seedPlaylist(user.id, "Road trip");
    const page = await library(session);
    await until(() => shownTitles(page), (t) => t.length === 1);
    const open = async () => {
      await page.getByRole("listitem", { name: "Song" }).click({ button: "right" });
      await page.getByRole("menuitem", { name: "Add to playlist" }).click();
      const dialog = page.getByRole("dialog", { name: "Add to playlist" });
      await dialog.getByRole("button", { name: "Road trip" }).waitFor();
      return dialog;
    };
    const entries = () => sql(`select track_id from public.playlist_tracks where playlist_id = $1`, [road]);
    const dialog = await open();
    const add = is("POST", new RegExp(`^/api/playlists/${road}/tracks$`));
    for (const fault of ["500", "reset"] as const) {
      await failOnce(page, session, add, fault);
      await dialog.getByRole("button", { name: "Road trip" }).click();
      await expectSeen(dialog.getByText("Couldn't add the track to “Road trip”. Check your connection and try again.", { exact: true }));
      expect(await dialog.getByLabel("Added").count(), fault).toBe(0);
      expect(await entries(), fault).toEqual([]);
      await page.unrouteAll({ behavior: "wait" });
    }
    const create = is("POST", /^\/api\/playlists$/);
    await dialog.getByRole("button", { name: "New playlist" }).click();
    await dialog.getByPlaceholder("New playlist name").fill("Fresh");
    for (const fault of ["500", "reset"] as const) {
      await failOnce(page, session, create, fault);
      await dialog.getByRole("button", { name: "Create" }).click();
      await expectSeen(dialog.getByText("Couldn't create the playlist. Check your connection and try again.", { exact: true }));
      expect(await dialog.getByPlaceholder("New playlist name").inputValue(), fault).toBe("Fresh");
      expect(await sql(`select name from public.playlists order by name`), fault).toEqual([{ name: "Road trip" }]);
      await page.unrouteAll({ behavior: "wait" });
    }

    await failOnce(page, session, add, "lost");
    await dialog.getByRole("button", { name: "Road trip" }).click();
    await dialog.getByLabel("Added").waitFor();
    await dialog.waitFor({ state: "detached" });
    expect(await entries()).toEqual([{ track_id: song.id }]);
  });

  it("selects with Ctrl without playing, adds the selection to a playlist and names what the site refused", async () => {
    const { user, session } = await account("alice");
    const one = await seedTrack(user.id, { title: "One", minutesAgo: 1 });
    const two = await seedTrack(user.id, { title: "Two", minutesAgo: 2 });
    const three = await seedTrack(user.id, { title: "Three", minutesAgo: 3 });
    const playlist = await seedPlaylist(user.id, "Road trip");
    const page = await library(session);
    await until(() => shownTitles(page), (t) => t.length === 3);
    await playerReady(page);

    await page.getByRole("listitem", { name: "One" }).click({ modifiers: ["Control"] });
    await page.getByRole("listitem", { name: "Three" }).click({ modifiers: ["Control"] });
    await page.getByText("2 selected").waitFor();
    expect((await playerView(page)).queue).toEqual([]);

    // The site refuses the second addition.
    await page.route(`${SITE_ORIGIN}/api/playlists/${playlist}/tracks`, async (route: Route) => {
      const body = JSON.parse(route.request().postData() ?? "{}") as { track_id?: string };
      if (body.track_id === three.id) return route.fulfill({ status: 403, contentType: "application/json", body: JSON.stringify({ error: "This playlist is full." }) });
      return route.fallback();
    });
    await page.getByRole("button", { name: "Add to playlist" }).click();
    const dialog = page.getByRole("dialog", { name: "Add 2 tracks to playlist" });
    await dialog.getByRole("button", { name: "Road trip" }).click();
    await dialog.getByRole("status").getByText("Added 1 track. Not added: “Three” (This playlist is full.).").waitFor();
    expect(await sql(`select track_id from public.playlist_tracks where playlist_id = $1`, [playlist])).toEqual([{ track_id: one.id }]);
    await dialog.getByRole("button", { name: "Close" }).click();

    // A plain click while tracks are selected clears the selection and plays.
    await page.getByRole("listitem", { name: "Two" }).click();
    await until(() => playerView(page), (v) => v.currentIndex === 1 && v.queue.length === 3);
    expect(await page.getByText("2 selected").count()).toBe(0);
    expect((await playerView(page)).queue[1].id).toBe(two.id);
  });

  it("draws a long list lazily, yet scrolls to its last row, which plays at its place in the queue", async () => {
    const { user, session } = await account("alice");
    await seedLongList(user.id);
    const page = await library(session);
    await page.getByText("400 tracks").waitFor();
    await playerReady(page);
    const drawn = await page.getByRole("list", { name: "Track list" }).getByRole("listitem").count();
    expect(drawn).toBeLessThan(400);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const last = page.getByRole("listitem", { name: "Track 400", exact: true });
    await last.waitFor();
    await last.click();
    await until(() => playerView(page), (v) => v.currentIndex === 399 && v.queue.length === 400);
  });

  it("fills the view of a long list in its first frame after a route change, and draws the rows below soon after", async () => {
    const { user, session } = await account("alice");
    await seedLongList(user.id);
    const page = await b.open("/home/", session);
    await page.locator("main h1").waitFor({ timeout: 30_000 });
    // Read in the animation frame callback of the first frame that holds
    // rows: what it draws is what that frame shows. The row under the view's
    // bottom edge is the one the layout puts there, rows of 52 px from the
    // list's top.
    const first = await page.evaluate(
      () =>
        new Promise<{ hit: string | null; want: string; drawn: number; view: number }>((resolve) => {
          (document.querySelector('nav[aria-label="Pages"] a[data-link="tracks"]') as HTMLElement).click();
          const look = () => {
            const rows = document.querySelectorAll('[aria-label="Track list"] [role="listitem"]');
            if (location.pathname !== "/tracks/" || rows.length === 0) return void requestAnimationFrame(look);
            const list = document.querySelector('[aria-label="Track list"]') as HTMLElement;
            const y = window.innerHeight - 4;
            const at = document.elementFromPoint(list.getBoundingClientRect().left + 60, y)?.closest('[role="listitem"]');
            const index = Math.floor((y - list.getBoundingClientRect().top) / 52);
            resolve({ hit: at?.getAttribute("aria-label") ?? null, want: `Track ${index + 1}`, drawn: rows.length, view: Math.ceil(window.innerHeight / 52) });
          };
          requestAnimationFrame(look);
        }),
    );
    expect(first.hit).toBe(first.want);
    expect(first.drawn).toBeLessThanOrEqual(first.view);
    const below = Number(first.want.slice("Track ".length)) + 5;
    const row = page.getByRole("listitem", { name: `Track ${below}`, exact: true });
    await row.waitFor({ state: "attached" });
    await page.evaluate(() => window.scrollBy(0, 5 * 52));
    // The route change fades the page in; what is seen is read after it.
    await until(() => page.locator("main").evaluate((m) => getComputedStyle(m.parentElement!).opacity), (o) => o === "1");
    await expectSeen(row);
  });

  it("shows a failed load as such, not as an empty library", async () => {
    const { user, session } = await account("alice");
    await seedTrack(user.id, { title: "Hidden by the failure" });
    await b.context.route(`${BACKEND_URL}/rest/v1/tracks?*`, (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ message: "database on fire" }) }),
    );
    const page = await b.open("/tracks/", session);
    await page.getByText("Couldn't load your tracks.").waitFor({ timeout: 30_000 });
    expect(await page.getByText("No tracks yet").count()).toBe(0);
  });
});

describe("shared with you", () => {
  it("accepts one invitation into the shared tracks and declines another", async () => {
    const alice = await account("alice");
    const bob = await account("bob", "Bob B");
    const gift = await seedTrack(bob.user.id, { title: "Gift", artist: "Bob band", duration: 125, encrypted: true });
    const other = await seedTrack(bob.user.id, { title: "Other" });
    await seedShare(bob.user.id, alice.user.id, gift.id, "Bob shared Gift");
    await seedShare(bob.user.id, alice.user.id, other.id, "Bob shared Other");
    const page = await library(alice.session);

    const section = page.getByRole("region", { name: "Shared with you" });
    await section.getByRole("heading", { name: "Shared with you" }).waitFor({ timeout: 30_000 });
    const cards = section.getByLabel("Invitation");
    await until(() => cards.count(), (n) => n === 2);
    await cards.first().getByText("It plays in the Sonvex app.").waitFor();

    await cards.filter({ hasText: "Bob shared Gift" }).getByRole("button", { name: "Accept" }).click();
    await section.getByText("Gift").waitFor();
    await section.getByText("Bob band · from @bob").waitFor();
    await section.getByText("1 track").waitFor();
    await section.getByRole("img", { name: "End-to-end encrypted" }).waitFor();
    await until(() => cards.count(), (n) => n === 1);

    await cards.filter({ hasText: "Bob shared Other" }).getByRole("button", { name: "Decline" }).click();
    await until(() => cards.count(), (n) => n === 0);
    expect(await sql(`select t.title, s.status from public.track_user_shares s join public.tracks t on t.id = s.track_id order by t.title`)).toEqual([
      { title: "Gift", status: "accepted" },
      { title: "Other", status: "declined" },
    ]);
    // The user's own library is still empty.
    await page.getByText("No tracks yet").waitFor();
  });

  it("tells a recipient without a key of their own why a shared encrypted track does not play", async () => {
    const alice = await account("alice");
    const bob = await account("bob");
    const gift = await seedTrack(bob.user.id, { title: "Gift", encrypted: true });
    const share = await seedShare(bob.user.id, alice.user.id, gift.id, "Bob shared Gift");
    await sql(`update public.track_user_shares set status = 'accepted' where id = $1`, [share]);
    const page = await library(alice.session);
    await playerReady(page);
    const section = page.getByRole("region", { name: "Shared with you" });
    await section.getByRole("button", { name: "Play" }).click();
    // Not that the owner has yet to unlock it: the owner's app unlocks it
    // only for an account with a key.
    await expectSeen(page.getByRole("status").filter({ hasText: "Set up encryption to play this track. It unlocks once you have, when its owner next opens Sonvex." }));
    expect(await page.getByText("The owner hasn't unlocked this track for you yet", { exact: false }).count()).toBe(0);
  });

  it("says so when the invitations fail to load, offers none meanwhile, and clears it once they load", async () => {
    const alice = await account("alice");
    const bob = await account("bob");
    const gift = await seedTrack(bob.user.id, { title: "Gift" });
    await seedShare(bob.user.id, alice.user.id, gift.id, "Bob shared Gift");
    const page = await library(alice.session);
    const section = page.getByRole("region", { name: "Shared with you" });
    const cards = section.getByLabel("Invitation");
    await cards.getByText("Bob shared Gift").waitFor({ timeout: 30_000 });

    const notes = `${BACKEND_URL}/rest/v1/notifications?*`;
    await b.context.route(notes, (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ message: "Notes are resting." }) }),
    );
    // What the router's refresh fires after any change.
    await page.evaluate(() => window.dispatchEvent(new Event("sonvex:refresh")));
    const failure = page.getByText("Couldn't load your invitations. Check your connection and try again.", { exact: true });
    await expectSeen(failure);
    expect(await cards.count()).toBe(0);
    expect(await page.getByRole("button", { name: "Accept" }).count()).toBe(0);

    await b.context.unroute(notes);
    await page.evaluate(() => window.dispatchEvent(new Event("sonvex:refresh")));
    await cards.getByText("Bob shared Gift").waitFor();
    expect(await failure.count()).toBe(0);
  });

  it("says so when the shared tracks fail to load, and clears it once they load", async () => {
    const alice = await account("alice");
    const bob = await account("bob");
    const gift = await seedTrack(bob.user.id, { title: "Gift", artist: "Bob band" });
    const share = await seedShare(bob.user.id, alice.user.id, gift.id, "Bob shared Gift");
    await sql(`update public.track_user_shares set status = 'accepted' where id = $1`, [share]);
    const shared = `${BACKEND_URL}/rest/v1/rpc/get_tracks_shared_with_me*`;
    await b.context.route(shared, (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ message: "Shares are resting." }) }),
    );
    const page = await library(alice.session);
    const failure = page.getByText("Shares are resting.");
    await failure.waitFor();
    expect(await failure.isVisible()).toBe(true);

    await b.context.unroute(shared);
    // What the router's refresh fires after any change.
    await page.evaluate(() => window.dispatchEvent(new Event("sonvex:refresh")));
    const section = page.getByRole("region", { name: "Shared with you" });
    await section.getByText("Bob band · from @bob").waitFor();
    expect(await failure.count()).toBe(0);
  });
});

describe("a track imported from a watched folder", () => {
  it("is marked available offline while its file is there, and not once the file is gone", async () => {
    const { user, session } = await account("alice");
    const kept = await seedTrack(user.id, { title: "Kept", minutesAgo: 1 });
    const moved = await seedTrack(user.id, { title: "Moved away", minutesAgo: 2 });
    const folder = "/home/alice/Music";
    // What the program's folder-sync commands answer: the imported files
    // whose originals are still there with their sizes, then, once a file
    // is deleted or its folder renamed away, no longer that one.
    let present = [
      { trackId: kept.id, size: 5 },
      { trackId: moved.id, size: 7 },
    ];
    const standIn = await nativeStandIn(b.context, {
      folder_sync_start: () => null,
      folder_sync_stop: () => null,
      folder_sync_local_files: () => present,
      folder_sync_list: () => [{ path: folder, name: "Music", exists: true }],
      folder_sync_imported: () => [
        { path: `${folder}/kept.mp3`, name: "kept.mp3", size: 5, trackId: kept.id },
        { path: `${folder}/moved.mp3`, name: "moved.mp3", size: 7, trackId: moved.id },
      ],
    });
    const page = await library(session);
    const mark = (title: string) => page.getByRole("listitem", { name: title }).getByLabel("Available offline");
    await mark("Moved away").waitFor();
    await expectSeen(mark("Kept"));

    // The file goes while the user is elsewhere; coming back to the window
    // shows the folder as it is.
    present = [{ trackId: kept.id, size: 5 }];
    const asked = standIn.calls.filter((c) => c.command === "folder_sync_local_files").length;
    await page.evaluate(() => {
      window.dispatchEvent(new Event("blur"));
      window.dispatchEvent(new FocusEvent("focus"));
    });
    await mark("Moved away").waitFor({ state: "detached" });
    expect(standIn.calls.filter((c) => c.command === "folder_sync_local_files").length).toBeGreaterThan(asked);
    await expectSeen(mark("Kept"));
    // Its menu no longer says it is on this computer.
    await page.getByRole("listitem", { name: "Moved away" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Make available offline" }).waitFor();
    expect(await page.getByRole("menuitem", { name: "On this computer" }).count()).toBe(0);
    expect(standIn.unanswered).toEqual([]);
  });
});
