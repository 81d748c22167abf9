// Playlists in Chromium against the local backend: making, editing and
// deleting them, adding tracks, reordering by drag (also a track that
// stands twice), another member's change arriving on the open page without
// a reload, what a reader is shown, the changes that show their result
// only once the web site confirmed them, and saves to the library that run
// side by side.
import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { createUser, secondPage, sessionOf, sql, useBrowser } from "./harness";
import { BACKEND_URL, SITE_ORIGIN } from "./local-site";
import { plainTrack } from "./player-fixture";
import { failOnce, is } from "./fail-once";
import { expectSeen } from "./seen";

const b = useBrowser();

async function person(name: string) {
  const user = await createUser({ email: `${name}@example.com`, username: name });
  return { id: user.id, session: await sessionOf(user.id) };
}

async function trackOf(userId: string, title: string): Promise<string> {
  const rows = await sql<{ id: string }>(
    `insert into public.tracks (user_id, title, artist, format, duration, file_size, storage_path)
     values ($1::uuid, $2, 'Artist', 'MP3', 187, 2000000, $1::text || '/' || gen_random_uuid() || '.mp3') returning id`,
    [userId, title],
  );
  return rows[0].id;
}

async function playlistOf(userId: string, name: string, trackIds: string[] = []): Promise<string> {
  const [{ id }] = await sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, $2) returning id`, [userId, name]);
  for (const [i, t] of trackIds.entries()) await sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [id, t, i]);
  return id;
}

const titlesInDb = async (playlistId: string) =>
  (await sql<{ title: string }>(`select t.title from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where pt.playlist_id = $1 order by pt.position`, [playlistId])).map(
    (r) => r.title,
  );

const rowTitles = (page: Page) => page.getByRole("list", { name: "Tracks" }).locator("li").locator("span.block.truncate.text-sm").allTextContents();

const until = <T>(read: () => Promise<T>, ok: (v: T) => boolean) => expect.poll(read, { timeout: 30_000, interval: 100 }).toSatisfy(ok);

async function openPlaylist(page: Page, id: string) {
  await page.getByRole("heading", { level: 1 }).waitFor();
  expect(new URL(page.url()).searchParams.get("id")).toBe(id);
}

describe("the playlists page", () => {
  it("creates, edits and deletes a playlist", async () => {
    const alice = await person("alice");
    await b.open("/playlists/", alice.session);
    await b.page.getByText("No playlists yet").waitFor();
    await b.page.getByText("Create a playlist to group your tracks.").waitFor();

    await b.page.getByRole("button", { name: "New playlist" }).click();
    const dialog = b.page.getByRole("dialog", { name: "New playlist" });
    const create = dialog.getByRole("button", { name: "Create" });
    expect(await create.isDisabled()).toBe(true);
    await dialog.getByPlaceholder("My playlist").fill("  Road trip  ");
    await dialog.getByPlaceholder("Optional").fill("For the long drive");
    await create.click();
    await dialog.waitFor({ state: "detached" });
    await b.page.getByRole("list", { name: "Your playlists" }).getByText("Road trip").waitFor();
    await b.page.getByText("0 tracks").waitFor();
    const [made] = await sql<{ id: string; name: string; description: string }>(`select id, name, description from public.playlists`);
    expect(made).toMatchObject({ name: "Road trip", description: "For the long drive" });

    await b.page.getByText("Road trip").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Edit playlist" }).dispatchEvent("mousedown");
    const edit = b.page.getByRole("dialog", { name: "Edit playlist" });
    // The stored description is loaded into the form.
    await until(() => edit.getByPlaceholder("Optional").inputValue(), (v) => v === "For the long drive");
    await edit.getByPlaceholder("My playlist").fill("Night drive");
    await edit.getByPlaceholder("Optional").fill("");
    await edit.getByRole("button", { name: "Save" }).click();
    await edit.waitFor({ state: "detached" });
    await b.page.getByText("Night drive").waitFor();
    expect(await sql(`select name, description from public.playlists`)).toEqual([{ name: "Night drive", description: null }]);

    b.page.once("dialog", (d) => {
      expect(d.message()).toBe('Delete playlist "Night drive"? This cannot be undone.');
      void d.accept();
    });
    await b.page.getByText("Night drive").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Delete", exact: true }).dispatchEvent("mousedown");
    await b.page.getByText("No playlists yet").waitFor();
    expect(await sql(`select id from public.playlists`)).toEqual([]);
  });

  it("renames a playlist whose description could not be read, and leaves the description as stored", async () => {
    const alice = await person("alice");
    const id = await playlistOf(alice.id, "Drive");
    await sql(`update public.playlists set description = 'Songs for the night' where id = $1`, [id]);
    await b.page.route("**/rest/v1/playlists?*", (route) =>
      new URL(route.request().url()).searchParams.get("select") === "description"
        ? route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ message: "down" }) })
        : route.fallback(),
    );
    await b.open("/playlists/", alice.session);
    await b.page.getByText("Drive").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Edit playlist" }).dispatchEvent("mousedown");
    const edit = b.page.getByRole("dialog", { name: "Edit playlist" });
    const note = edit.getByText("Couldn't load the description. Saving leaves it as it is.");
    await note.waitFor();
    // The note is the element the user sees at its place, not one covered.
    expect(await note.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    })).toBe(true);
    expect(await edit.getByPlaceholder("Optional").isDisabled()).toBe(true);
    await edit.getByPlaceholder("My playlist").fill("Night drive");
    await edit.getByRole("button", { name: "Save" }).click();
    await edit.waitFor({ state: "detached" });
    expect(await sql(`select name, description from public.playlists`)).toEqual([{ name: "Night drive", description: "Songs for the night" }]);
  });

  it("alerts a refused deletion and keeps the card", async () => {
    const alice = await person("alice");
    await playlistOf(alice.id, "Keep me");
    await b.page.route("**/api/playlists/*", (route) =>
      route.request().method() === "DELETE" ? route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "The site is down." }) }) : route.fallback(),
    );
    await b.open("/playlists/", alice.session);
    const alerts: string[] = [];
    b.page.on("dialog", (d) => {
      if (d.type() === "alert") alerts.push(d.message());
      void d.accept();
    });
    await b.page.getByText("Keep me").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Delete", exact: true }).dispatchEvent("mousedown");
    await until(async () => alerts, (a) => a.length === 1);
    expect(alerts).toEqual(["The site is down."]);
    await b.page.getByText("Keep me").waitFor();
  });

  it("plays a shared playlist without the tracks it may not read, and tells its owner", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const mine = await trackOf(bob.id, "Bob's own");
    const hers = await trackOf(alice.id, "Alice's");
    const id = await playlistOf(alice.id, "Together", [hers, mine]);
    await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [id, bob.id]);
    await b.open("/playlists/", bob.session);
    const shared = b.page.getByRole("list", { name: "Shared with you" });
    await shared.getByText("Shared by @alice").waitFor();
    await shared.getByText("2 tracks").waitFor();
    await shared.getByText("Together").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Play", exact: true }).dispatchEvent("mousedown");
    // Alice's track comes back empty from the embed: the queue holds Bob's only.
    const queue = () => b.page.evaluate(() => (window as unknown as { __sonvexPlayer?: { getState(): { queue: { id: string }[] } } }).__sonvexPlayer?.getState().queue.map((t) => t.id) ?? []);
    await until(queue, (q) => q.length > 0);
    expect(await queue()).toEqual([mine]);
  });
});

describe("the playlist page", () => {
  it("adds tracks from the dialog, in the order chosen", async () => {
    const alice = await person("alice");
    const a = await trackOf(alice.id, "Alpha");
    await trackOf(alice.id, "Charlie");
    await trackOf(alice.id, "Bravo");
    const id = await playlistOf(alice.id, "Mix", [a]);
    await b.open(`/playlist/?id=${id}`, alice.session);
    await openPlaylist(b.page, id);
    await b.page.getByRole("button", { name: "Add tracks" }).first().click();
    const dialog = b.page.getByRole("dialog", { name: "Add tracks" });
    // Alpha is in already: it cannot be chosen.
    expect(await dialog.getByRole("button", { name: /Alpha/ }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: /Charlie/ }).click();
    await dialog.getByRole("button", { name: /Bravo/ }).click();
    await dialog.getByText("2 selected").waitFor();
    await dialog.getByRole("button", { name: "Add 2" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await titlesInDb(id)).toEqual(["Alpha", "Charlie", "Bravo"]);
    await until(() => rowTitles(b.page), (t) => t.join() === "Alpha,Charlie,Bravo");
  });

  it("never shows a count it did not read: tracks added from the library, then the backend gone", async () => {
    const alice = await person("alice");
    await trackOf(alice.id, "Alpha");
    await trackOf(alice.id, "Bravo");
    await b.open("/playlists/", alice.session);
    await b.page.getByText("No playlists yet").waitFor();
    await b.page.getByRole("button", { name: "New playlist" }).click();
    const editor = b.page.getByRole("dialog", { name: "New playlist" });
    await editor.getByPlaceholder("My playlist").fill("Journey Mix");
    await editor.getByRole("button", { name: "Create" }).click();
    await editor.waitFor({ state: "detached" });
    await b.page.getByText("0 tracks").waitFor();

    const pages = b.page.getByRole("navigation", { name: "Pages" });
    await pages.getByRole("link", { name: "Tracks" }).click();
    await b.page.getByRole("listitem", { name: "Alpha" }).click({ modifiers: ["Control"] });
    await b.page.getByRole("listitem", { name: "Bravo" }).click({ modifiers: ["Control"] });
    await b.page.getByRole("button", { name: "Add to playlist" }).click();
    const adder = b.page.getByRole("dialog", { name: "Add 2 tracks to playlist" });
    await adder.getByRole("button", { name: "Journey Mix" }).click();
    await adder.waitFor({ state: "detached" });
    const [{ n }] = await sql<{ n: number }>(`select count(*)::int as n from public.playlist_tracks`);
    expect(n).toBe(2);

    // The backend and the site are gone; whatever the playlists page draws
    // from now on is watched.
    const gone = (route: Route) => route.abort("connectionrefused");
    await b.page.route(`${BACKEND_URL}/**`, gone);
    await b.page.route(`${SITE_ORIGIN}/**`, gone);
    await b.page.evaluate(() => {
      const w = window as unknown as { __counts: string[] };
      w.__counts = [];
      const look = () => {
        for (const m of document.body.innerText.matchAll(/\b\d+ tracks?\b/g)) if (!w.__counts.includes(m[0])) w.__counts.push(m[0]);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await pages.getByRole("link", { name: "Playlists" }).click();
    await b.page.getByText("Couldn't load your playlists.").waitFor();
    expect(await b.page.evaluate(() => (window as unknown as { __counts: string[] }).__counts.filter((c) => !c.startsWith("2 ")))).toEqual([]);

    await b.page.unroute(`${BACKEND_URL}/**`, gone);
    await b.page.unroute(`${SITE_ORIGIN}/**`, gone);
    await b.page.getByRole("button", { name: "Try again" }).click();
    await b.page.getByRole("list", { name: "Your playlists" }).getByText("2 tracks").waitFor();
  });

  it("reorders by drag, moving the very row dragged when a track stands twice", async () => {
    const alice = await person("alice");
    const [one, two] = [await trackOf(alice.id, "One"), await trackOf(alice.id, "Two")];
    const id = await playlistOf(alice.id, "Twice", [one, two, one]);
    const items = await sql<{ id: string }>(`select id from public.playlist_tracks where playlist_id = $1 order by position`, [id]);
    await b.open(`/playlist/?id=${id}`, alice.session);
    await openPlaylist(b.page, id);
    await b.page.getByText("Drag to reorder · Double-click or tap cover to play").waitFor();
    const rows = b.page.getByRole("list", { name: "Tracks" }).locator("li");
    // The second "One" (the third row) onto the first row.
    await rows.nth(2).dragTo(rows.nth(0));
    await until(
      async () => (await sql<{ id: string }>(`select id from public.playlist_tracks where playlist_id = $1 order by position`, [id])).map((r) => r.id),
      (ids) => ids.join() === [items[2].id, items[0].id, items[1].id].join(),
    );
    expect(await b.page.locator("li[data-item]").evaluateAll((els) => els.map((e) => e.getAttribute("data-item")))).toEqual([items[2].id, items[0].id, items[1].id]);
  });

  it("shows another member's change without a reload", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const a = await trackOf(alice.id, "Alpha");
    await trackOf(bob.id, "Bob's song");
    const id = await playlistOf(alice.id, "Shared", [a]);
    await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'editor')`, [id, bob.id]);
    await b.open(`/playlist/?id=${id}`, alice.session);
    await openPlaylist(b.page, id);
    await until(() => rowTitles(b.page), (t) => t.join() === "Alpha");
    // Marks the document: a reload would lose it.
    await b.page.evaluate(() => ((window as unknown as { __stay: boolean }).__stay = true));

    const other = await secondPage(b, `/playlist/?id=${id}`, bob.session);
    try {
      await openPlaylist(other.page, id);
      await other.page.getByRole("button", { name: "Add tracks" }).first().click();
      const dialog = other.page.getByRole("dialog", { name: "Add tracks" });
      await dialog.getByRole("button", { name: /Bob's song/ }).click();
      await dialog.getByRole("button", { name: "Add 1" }).click();
      await dialog.waitFor({ state: "detached" });

      await until(() => rowTitles(b.page), (t) => t.join() === "Alpha,Bob's song");
      // And back: Alice renames it, Bob's page follows.
      await b.page.getByRole("button", { name: "Rename playlist" }).click();
      await b.page.getByRole("textbox", { name: "Playlist name" }).fill("Our mix");
      await b.page.getByRole("button", { name: "Save" }).click();
      await other.page.getByRole("heading", { name: "Our mix" }).waitFor({ timeout: 30_000 });
      expect(await b.page.evaluate(() => (window as unknown as { __stay?: boolean }).__stay)).toBe(true);
    } finally {
      await other.context.close();
    }
  });

  it("gives a reader no edit controls", async () => {
    const alice = await person("alice");
    const carol = await person("carol");
    const id = await playlistOf(alice.id, "Listen only", [await trackOf(alice.id, "One"), await trackOf(alice.id, "Two")]);
    await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [id, carol.id]);
    await b.open(`/playlist/?id=${id}`, carol.session);
    await openPlaylist(b.page, id);
    await b.page.getByText("Shared by @alice").waitFor();
    await b.page.getByText("shared", { exact: true }).waitFor();
    expect(await b.page.getByRole("button", { name: "Add tracks" }).count()).toBe(0);
    expect(await b.page.getByRole("button", { name: "Rename playlist" }).count()).toBe(0);
    expect(await b.page.getByRole("button", { name: "Share link" }).count()).toBe(0);
    expect(await b.page.getByText("Drag to reorder · Double-click or tap cover to play").count()).toBe(0);
    expect(await b.page.locator('li[draggable="true"]').count()).toBe(0);
    await b.page.getByText("One").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Save to your library" }).waitFor();
    expect(await b.page.getByRole("menuitem", { name: "Remove from playlist" }).count()).toBe(0);
    expect(await b.page.getByRole("menuitem", { name: "Delete track" }).count()).toBe(0);
  });

  it("shows a rename, a removal and a cover change only once the site confirmed them", async () => {
    const alice = await person("alice");
    const id = await playlistOf(alice.id, "Original", [await trackOf(alice.id, "Stays")]);
    const refuse = (method: string) => (route: Parameters<Parameters<Page["route"]>[1]>[0]) =>
      route.request().method() === method ? route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ error: "Try again later." }) }) : route.fallback();
    await b.page.route(`**/api/playlists/${id}`, refuse("PATCH"));
    await b.page.route(`**/api/playlists/${id}/tracks/*`, refuse("DELETE"));
    await b.page.route(`**/api/playlists/${id}/cover`, refuse("POST"));
    await b.open(`/playlist/?id=${id}`, alice.session);
    await openPlaylist(b.page, id);

    await b.page.getByRole("button", { name: "Rename playlist" }).click();
    await b.page.getByRole("textbox", { name: "Playlist name" }).fill("Changed");
    await b.page.getByRole("button", { name: "Save" }).click();
    await b.page.getByRole("alert").getByText("Try again later.").waitFor();
    // The form stays, and no heading claims the new name.
    expect(await b.page.getByRole("heading", { name: "Changed" }).count()).toBe(0);
    await b.page.getByRole("button", { name: "Cancel" }).click();
    await b.page.getByRole("heading", { name: "Original" }).waitFor();

    await b.page.getByText("Stays").click({ button: "right" });
    await b.page.getByRole("menuitem", { name: "Remove from playlist" }).dispatchEvent("mousedown");
    await until(() => b.page.evaluate(() => document.body.innerText.includes("Try again later.")), (v) => v);
    expect(await rowTitles(b.page)).toEqual(["Stays"]);

    await b.page.getByTestId("cover-picker").setInputFiles({ name: "c.png", mimeType: "image/png", buffer: Buffer.from("89504e470d0a1a0a", "hex") });
    await b.page.getByRole("alert").getByText("Try again later.").waitFor();
    expect(await sql(`select name, cover_art_path from public.playlists`)).toEqual([{ name: "Original", cover_art_path: null }]);
  });

  it("keeps each save to the library in its own state while another one ends", async () => {
    const alice = await person("alice");
    const bob = await person("bob");
    const first = await plainTrack(alice.session, "First", Buffer.from("bytes of the first song"), 3);
    const second = await plainTrack(alice.session, "Second", Buffer.from("bytes of the second song"), 3);
    const id = await playlistOf(alice.id, "Hers", [first.id, second.id]);
    await sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer')`, [id, bob.id]);
    // Both saves wait at the site until the test lets them through.
    const held = new Map<string, Route>();
    await b.page.route(`**/api/playlists/${id}/tracks/*/save-to-library`, (route) => {
      held.set(new URL(route.request().url()).pathname.split("/").at(-2)!, route);
    });
    await b.open(`/playlist/?id=${id}`, bob.session);
    await openPlaylist(b.page, id);
    // A track's menu entry; a press elsewhere first closes an open menu.
    const entry = async (title: string, name: string) => {
      await b.page.getByRole("heading", { level: 1 }).dispatchEvent("mousedown");
      await b.page.getByRole("menu").waitFor({ state: "detached" });
      await b.page.getByRole("list", { name: "Tracks" }).getByText(title, { exact: true }).click({ button: "right" });
      return b.page.getByRole("menu").getByRole("menuitem", { name });
    };
    await (await entry("First", "Save to your library")).dispatchEvent("mousedown");
    await (await entry("Second", "Save to your library")).dispatchEvent("mousedown");
    await until(async () => [...held.keys()].sort(), (k) => k.join() === [first.id, second.id].sort().join());

    await held.get(first.id)!.fallback();
    await until(async () => (await sql(`select source_track_id from public.tracks where user_id = $1`, [bob.id])).length, (n) => n === 1);
    await (await entry("First", "Saved to your library")).waitFor();
    // The second save still runs: its entry says so and cannot start it again.
    const stillSaving = await entry("Second", "Saving…");
    await stillSaving.waitFor();
    expect(await stillSaving.isDisabled()).toBe(true);

    await held.get(second.id)!.fallback();
    await (await entry("Second", "Saved to your library")).waitFor();
    expect((await sql<{ source_track_id: string }>(`select source_track_id from public.tracks where user_id = $1 order by title`, [bob.id])).map((r) => r.source_track_id)).toEqual([first.id, second.id]);
  });
});
