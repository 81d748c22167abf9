// The home, track and search pages in Chromium against the local backend:
// the home page's sections, the track page's edits, versions (a sox tone as
// the new file), covers and comments with their failures, and a search whose
// slower first answer never replaces the newer one.
import { randomUUID } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { Page, Route } from "playwright-core";
import { siteCall, sql, useBrowser, type Session } from "./harness";
import { failOnce, FAULTS, is, type Fault } from "./fail-once";
import { expectSeen } from "./seen";
import { account, seedPlaylist, seedTrack } from "./library-fixture";
import { BACKEND_URL, SITE_ORIGIN } from "./local-site";
import { ANON_KEY, playerView, tone } from "./player-fixture";

const b = useBrowser();
const until = <T>(read: () => Promise<T>, ok: (v: T) => boolean) => expect.poll(read, { timeout: 30_000, interval: 100 }).toSatisfy(ok);
const playerReady = (page: Page) => page.waitForFunction(() => !!(window as unknown as { __sonvexPlayer?: unknown }).__sonvexPlayer, null, { timeout: 30_000 });

async function store(session: Session, bucket: string, path: string, bytes: Buffer, type: string) {
  const r = await fetch(`${BACKEND_URL}/storage/v1/object/${bucket}/${path}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${session.access_token}`, apikey: ANON_KEY, "Content-Type": type },
    body: new Uint8Array(bytes),
  });
  if (!r.ok) throw new Error(`store ${path}: ${r.status} ${await r.text()}`);
}

const objects = async (bucket: string) => (await sql<{ name: string }>(`select name from storage.objects where bucket_id = $1 order by name`, [bucket])).map((r) => r.name);

describe("the home page", () => {
  it("greets by name and shows recent plays, playlists and the newest tracks, each playable", async () => {
    const { user, session } = await account("ana", "Ana");
    const older = await seedTrack(user.id, { title: "Older", artist: "Band", minutesAgo: 5 });
    const newer = await seedTrack(user.id, { title: null, artist: null, minutesAgo: 1 });
    const mix = await seedPlaylist(user.id, "Morning mix");
    const played = [{ id: older.id, title: "Older", artist: null, storage_path: `${user.id}/x.mp3`, encryption_version: null, web_storage_path: null, format: "MP3", duration: 3, cover_art_url: null }];
    await b.context.addInitScript(([key, value]) => window.localStorage.setItem(key, value), [`sonvex-recent-played-${user.id}`, JSON.stringify(played)] as const);
    const page = await b.open("/home/", session);

    await page.getByRole("heading", { name: /^Good (morning|afternoon|evening), Ana$/ }).waitFor({ timeout: 30_000 });
    const recent = page.getByRole("region", { name: "Recently played" });
    await recent.getByText("Unknown").waitFor();
    const lists = page.getByRole("region", { name: "Your playlists" });
    expect(await lists.getByRole("link", { name: "Morning mix" }).getAttribute("href")).toBe(`/playlist/?id=${mix}`);
    expect(await lists.getByRole("link", { name: "See all" }).getAttribute("href")).toBe("/playlists/");
    const added = page.getByRole("region", { name: "Recently added" });
    await added.getByText("Untitled").waitFor();
    await added.getByText("Unknown artist").waitFor();
    expect(await page.getByText("Your library is empty").count()).toBe(0);

    await playerReady(page);
    await added.getByRole("button", { name: /Older/ }).click();
    await until(() => playerView(page), (v) => v.currentIndex === 1 && v.queue.length === 2);
    expect((await playerView(page)).queue.map((q) => q.id)).toEqual([newer.id, older.id]);
  });

  it("with recent plays but an empty library, shows the strip and the invitation to upload", async () => {
    const { user, session } = await account("ana");
    const played = [{ id: randomUUID(), title: "Elsewhere", artist: "Someone", storage_path: "x/y.mp3", encryption_version: null, web_storage_path: null, format: null, duration: null, cover_art_url: null }];
    await b.context.addInitScript(([key, value]) => window.localStorage.setItem(key, value), [`sonvex-recent-played-${user.id}`, JSON.stringify(played)] as const);
    const page = await b.open("/home/", session);
    await page.getByText("Your library is empty").waitFor({ timeout: 30_000 });
    await page.getByText("Upload your first track to get started.").waitFor();
    expect(await page.getByRole("link", { name: "Upload a track" }).getAttribute("href")).toBe("/tracks/upload/");
    await page.getByRole("region", { name: "Recently played" }).getByText("Elsewhere").waitFor();
    await page.getByRole("heading", { name: /, ana$/ }).waitFor();
  });
});

// A plain track with its file stored, as an upload leaves it.
async function storedTrack(session: Session, title: string, cover?: { ext: string }) {
  const id = randomUUID();
  const userId = session.user.id;
  const audio = tone(`track-${id}`, ["synth", "1", "sine", "330"]);
  await store(session, "tracks", `${userId}/${id}.wav`, audio, "audio/wav");
  let coverPath: string | null = null;
  if (cover) {
    coverPath = `${userId}/${id}.${cover.ext}`;
    await store(session, "covers", coverPath, Buffer.from("old picture"), "image/png");
  }
  await sql(
    `insert into public.tracks (id, user_id, title, format, duration, bitrate, file_size, storage_path, cover_art_path, original_filename)
     values ($1, $2, $3, 'WAV', 1, 1411, $4, $5, $6, 'first.wav')`,
    [id, userId, title, audio.length, `${userId}/${id}.wav`, coverPath],
  );
  return { id, coverPath };
}

async function trackPage(session: Session, id: string) {
  const page = await b.open(`/track/?id=${id}`, session);
  await page.getByRole("region", { name: "Track editor" }).waitFor({ timeout: 30_000 });
  return page;
}

describe("the track page", () => {
  it("saves the fields, keeps only digits in year and BPM, and uploads, lists and activates versions", async () => {
    const { session } = await account("ana");
    const t = await storedTrack(session, "Draft");
    const page = await trackPage(session, t.id);
    await page.getByPlaceholder("Track title").fill("Río Final");
    await page.getByPlaceholder("Artist name").fill("Ana & Co");
    await page.getByPlaceholder("2024").pressSequentially("20a24x5");
    expect(await page.getByPlaceholder("2024").inputValue()).toBe("2024");
    await page.getByPlaceholder("120").pressSequentially("1b28 0");
    expect(await page.getByPlaceholder("120").inputValue()).toBe("128");
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByRole("button", { name: "Saved ✓" }).waitFor();
    expect(await sql(`select title, artist, album, year, bpm from public.tracks where id = $1`, [t.id])).toEqual([
      { title: "Río Final", artist: "Ana & Co", album: null, year: 2024, bpm: 128 },
    ]);

    await page.getByText("No versions yet. Upload a new file above to start tracking versions.").waitFor();
    // Two seconds of a 440 Hz tone at 44.1 kHz, 16 bits, stereo: 1411 kbps.
    const take2 = tone("take2", ["synth", "2", "sine", "440"]);
    await page.getByTestId("version-input").setInputFiles({ name: "Take 2.WAV", mimeType: "audio/wav", buffer: take2 });
    const versions = page.getByRole("list", { name: "Versions" });
    await versions.getByText("v2").waitFor({ timeout: 30_000 });
    const lines = await versions.getByRole("listitem").allInnerTexts();
    expect(lines[0]).toMatch(/^v2\s*Active\s*WAVE · 1411 kbps · 0:02 · \d+ KB · /);
    expect(lines[1]).toMatch(/^v1\s*WAV · 1411 kbps · 0:01 · /);
    const [row] = await sql<{ storage_path: string; format: string; duration: number; file_size: string }>(
      `select storage_path, format, duration, file_size from public.tracks where id = $1`,
      [t.id],
    );
    expect(row.storage_path).toMatch(new RegExp(`^${session.user.id}/${t.id}_v\\d{13}\\.wav$`));
    expect([row.format, row.duration, Number(row.file_size)]).toEqual(["WAVE", 2, take2.length]);
    expect(await objects("tracks")).toContain(row.storage_path);

    await versions.getByRole("listitem").filter({ hasText: "v1" }).getByRole("button", { name: "Set active" }).click();
    await until(() => versions.getByRole("listitem").filter({ hasText: "v1" }).innerText(), (s) => s.includes("Active"));
    expect(await sql(`select storage_path from public.tracks where id = $1`, [t.id])).toEqual([{ storage_path: `${session.user.id}/${t.id}.wav` }]);
  });

  it("keeps the old cover when the new one fails to upload, and replaces it once the new one is stored", async () => {
    const { session } = await account("ana");
    const t = await storedTrack(session, "Covered", { ext: "png" });
    const page = await trackPage(session, t.id);
    const coverRoute = `${BACKEND_URL}/storage/v1/object/covers/**`;
    await page.route(coverRoute, (route: Route) =>
      route.request().method() === "POST"
        ? route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ statusCode: "400", error: "Bad Request", message: "The disk is full" }) })
        : route.fallback(),
    );
    const picture = { name: "New.JPG", mimeType: "image/jpeg", buffer: Buffer.from("new picture") };
    await page.getByTestId("cover-input").setInputFiles(picture);
    const editor = page.getByRole("region", { name: "Track editor" });
    await editor.getByRole("alert").getByText("Cover upload failed: The disk is full").waitFor();
    expect(await sql(`select cover_art_path from public.tracks where id = $1`, [t.id])).toEqual([{ cover_art_path: t.coverPath }]);
    expect(await objects("covers")).toEqual([t.coverPath]);

    await page.unroute(coverRoute);
    await page.getByTestId("cover-input").setInputFiles(picture);
    const jpg = new RegExp(`^${session.user.id}/${t.id}-[0-9a-f-]{36}\\.jpg$`);
    await until(async () => (await sql<{ cover_art_path: string }>(`select cover_art_path from public.tracks where id = $1`, [t.id]))[0].cover_art_path, (p) => jpg.test(p));
    await until(() => objects("covers"), (o) => o.length === 1 && jpg.test(o[0]));
    expect(await editor.getByRole("alert").count()).toBe(0);
  });

  it("removes a cover only once the track no longer names it, and says so when the site refuses", async () => {
    const { session } = await account("ana");
    const t = await storedTrack(session, "Covered", { ext: "png" });
    const page = await trackPage(session, t.id);
    page.on("dialog", (d) => void d.accept());
    const editor = page.getByRole("region", { name: "Track editor" });
    const api = `${SITE_ORIGIN}/api/tracks/${t.id}`;
    const refusals: [string, (route: Route) => Promise<void>, string][] = [
      [
        "a refusal",
        (route) => route.fulfill({ status: 403, contentType: "application/json", body: JSON.stringify({ error: "This track is locked." }) }),
        "Couldn't remove the cover: This track is locked.",
      ],
      ["an aborted connection", (route) => route.abort(), "Couldn't remove the cover: Couldn't reach Sonvex. Check your connection."],
    ];
    for (const [what, answer, text] of refusals) {
      await page.route(api, (route: Route) => (route.request().method() === "PATCH" ? answer(route) : route.fallback()));
      await editor.getByRole("button", { name: "Remove cover" }).click();
      const alert = editor.getByRole("alert").getByText(text);
      await alert.waitFor();
      expect(await alert.isVisible(), what).toBe(true);
      expect(await sql(`select cover_art_path from public.tracks where id = $1`, [t.id]), what).toEqual([{ cover_art_path: t.coverPath }]);
      expect(await objects("covers"), what).toEqual([t.coverPath]);
      expect(await editor.getByRole("button", { name: "Remove cover" }).isVisible(), what).toBe(true);
      await page.unroute(api);
    }

    await editor.getByRole("button", { name: "Remove cover" }).click();
    await until(() => objects("covers"), (o) => o.length === 0);
    expect(await sql(`select cover_art_path from public.tracks where id = $1`, [t.id])).toEqual([{ cover_art_path: null }]);
    await until(() => editor.getByRole("button", { name: "Remove cover" }).count(), (n) => n === 0);
    expect(await editor.getByRole("alert").count()).toBe(0);
  });

  it("a cover's removal that is unanswered, or whose picture the page cannot remove, leaves neither the picture nor its name", async () => {
    const { session } = await account("ana");
    const t = await storedTrack(session, "Covered", { ext: "png" });
    const page = await trackPage(session, t.id);
    page.on("dialog", (d) => void d.accept());
    const editor = page.getByRole("region", { name: "Track editor" });
    await failOnce(page, session, is("PATCH", new RegExp(`^/api/tracks/${t.id}$`)), "lost");
    await failOnce(page, session, is("DELETE", /^\/storage\/v1\/object\/covers/), "500");
    await editor.getByRole("button", { name: "Remove cover" }).click();
    await until(() => editor.getByRole("button", { name: "Remove cover" }).count(), (c) => c === 0);
    expect(await editor.getByRole("alert").count()).toBe(0);
    expect(await sql(`select cover_art_path from public.tracks where id = $1`, [t.id])).toEqual([{ cover_art_path: null }]);
    expect(await objects("covers")).toEqual([]);
  });

  it("a new version's write that fails leaves no file behind; one whose answer is lost is the new version", async () => {
    const { session } = await account("ana");
    const t = await storedTrack(session, "Draft");
    const page = await trackPage(session, t.id);
    const editor = page.getByRole("region", { name: "Track editor" });
    await page.getByText("No versions yet. Upload a new file above to start tracking versions.").waitFor();
    const take = tone("take-fail", ["synth", "1", "sine", "550"]);
    const writes = { file: is("POST", /^\/storage\/v1\/object\/tracks\//), version: is("POST", new RegExp(`^/api/tracks/${t.id}/versions$`)) };
    const original = `${session.user.id}/${t.id}.wav`;
    const cases: [keyof typeof writes, Fault, string | null][] = [
      ["file", "500", "Upload failed: Check your connection and try again."],
      ["file", "reset", "Upload failed: Check your connection and try again."],
      ["file", "lost", "Upload failed: Check your connection and try again."],
      ["version", "500", "Failed to save version"],
      ["version", "reset", "Failed to save version"],
      ["version", "lost", null],
    ];
    for (const [write, fault, text] of cases) {
      const what = `${write} ${fault}`;
      const injected = await failOnce(page, session, writes[write], fault);
      await page.getByTestId("version-input").setInputFiles({ name: "Take.wav", mimeType: "audio/wav", buffer: take });
      await until(async () => injected.hit(), (x) => x);
      await page.getByRole("button", { name: "Upload new version" }).waitFor({ timeout: 30_000 });
      if (text === null) {
        await page.getByRole("list", { name: "Versions" }).getByText("v2").waitFor({ timeout: 30_000 });
        const [row] = await sql<{ storage_path: string }>(`select storage_path from public.tracks where id = $1`, [t.id]);
        expect(await objects("tracks"), what).toEqual([original, row.storage_path].sort());
        expect(await editor.getByRole("alert").count(), what).toBe(0);
      } else {
        await expectSeen(editor.getByRole("alert").getByText(text, { exact: true }));
        await until(() => objects("tracks"), (o) => JSON.stringify(o) === JSON.stringify([original]));
        expect(await sql(`select storage_path from public.tracks where id = $1`, [t.id]), what).toEqual([{ storage_path: original }]);
        expect(await sql(`select 1 from public.track_versions`), what).toEqual([]);
      }
      await page.unrouteAll({ behavior: "wait" });
    }
  });

  it("says so when the versions or the comments cannot be loaded, never that there are none", async () => {
    const { session } = await account("ana");
    const t = await storedTrack(session, "Heard");
    const failures: [string, (route: Route) => Promise<void>][] = [
      ["a 500", (route) => route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "Database unavailable" }) })],
      ["an aborted connection", (route) => route.abort()],
    ];
    for (const [what, fail] of failures) {
      const lists = [`${SITE_ORIGIN}/api/tracks/${t.id}/versions`, `${SITE_ORIGIN}/api/tracks/${t.id}/feedback`];
      for (const url of lists) await b.context.route(url, (route: Route) => (route.request().method() === "GET" ? fail(route) : route.fallback()));
      const page = await trackPage(session, t.id);
      const versions = page.getByText("Couldn't load the versions. Check your connection and try again.");
      const comments = page.getByRole("region", { name: "Feedback" }).getByText("Couldn't load the feedback. Check your connection and try again.");
      await versions.waitFor();
      await comments.waitFor();
      expect([await versions.isVisible(), await comments.isVisible()], what).toEqual([true, true]);
      expect(await page.getByText("No versions yet", { exact: false }).count(), what).toBe(0);
      expect(await page.getByText("No feedback yet", { exact: false }).count(), what).toBe(0);
      for (const url of lists) await b.context.unroute(url);
    }
  });

  it("removes a comment only once the site deleted it", async () => {
    const { session } = await account("ana");
    const t = await storedTrack(session, "Heard");
    await sql(
      `insert into public.track_feedback (track_id, commenter_name, timestamp_secs, body, created_at) values
       ($1, 'Mia', 75.9, 'Love the
bridge', now() - interval '2 hours'), ($1, null, null, 'Too long', now())`,
      [t.id],
    );
    const page = await trackPage(session, t.id);
    const box = page.getByRole("region", { name: "Feedback" });
    await box.getByText("2 comments").waitFor();
    await box.getByText("at 1:15").waitFor();
    await box.getByText("2h ago").waitFor();
    await box.getByText("Anonymous").waitFor();

    const feedback = `${SITE_ORIGIN}/api/tracks/${t.id}/feedback`;
    await page.route(feedback, (route: Route) => (route.request().method() === "DELETE" ? route.fulfill({ status: 500, body: "" }) : route.fallback()));
    const mia = box.getByRole("listitem").filter({ hasText: "Mia" });
    await mia.getByRole("button", { name: "Delete comment" }).click({ force: true });
    await box.getByText("Couldn't delete the comment. Try again.").waitFor();
    expect(await mia.count()).toBe(1);

    await page.unroute(feedback);
    await mia.getByRole("button", { name: "Delete comment" }).click({ force: true });
    await until(() => mia.count(), (n) => n === 0);
    await box.getByText("1 comment").waitFor();
    expect((await sql(`select body from public.track_feedback`)).map((c) => c.body)).toEqual(["Too long"]);
  });

  it("of an encrypted track without a web copy offers neither download nor new versions", async () => {
    const { user, session } = await account("ana");
    const t = await seedTrack(user.id, { title: "Sealed", encrypted: true });
    const page = await trackPage(session, t.id);
    await page
      .getByText(
        "This track is end-to-end encrypted. Open Sonvex on iOS to play, download or enable web playback. Title, artist and cover art aren't encrypted and can be edited here.",
      )
      .waitFor();
    await page.getByText("New versions of encrypted tracks are uploaded from iOS").waitFor();
    await page.getByText("Open in iOS to download").waitFor();
    expect(await page.getByRole("button", { name: "Download file" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Upload new version" }).count()).toBe(0);
  });

  it("says so for another user's track", async () => {
    const { session } = await account("ana");
    const other = await account("bob");
    const t = await seedTrack(other.user.id, { title: "Not yours" });
    const page = await b.open(`/track/?id=${t.id}`, session);
    await page.getByText("This track doesn't exist or you don't have access.").waitFor({ timeout: 30_000 });
  });
});

describe("the search page", () => {
  it("shows the answer for the text in the field, never an older one that arrives later", async () => {
    const { user, session } = await account("ana");
    await seedTrack(user.id, { title: "Abba One", artist: "X", duration: 187 });
    await seedTrack(user.id, { title: "Abc Two", artist: "Y" });
    await seedTrack(user.id, { title: "R&B #1 Jam" });
    const page = await b.open("/search/", session);
    const field = page.getByRole("searchbox", { name: "Search" });
    await field.waitFor({ timeout: 30_000 });
    await page.getByText("Search your tracks, playlists, and people").waitFor();

    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const asked: string[] = [];
    await page.route(`${SITE_ORIGIN}/api/search?*`, async (route: Route) => {
      const q = new URL(route.request().url()).searchParams.get("q") ?? "";
      asked.push(q);
      if (q === "ab") await held;
      await route.fallback();
    });
    await field.fill("ab");
    await until(async () => asked, (a) => a.includes("ab"));
    await field.fill("abc");
    const tracks = page.getByRole("region", { name: "Tracks" });
    await tracks.getByText("Abc Two").waitFor();
    const older = page.waitForResponse((r) => new URL(r.url()).searchParams.get("q") === "ab");
    release();
    // The older answer has come in, and the page has had its turn with it.
    await older;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(await tracks.getByText("Abba One").count()).toBe(0);
    await tracks.getByText("Abc Two").waitFor();

    await field.fill("   ");
    expect(await page.getByText("Search your tracks, playlists, and people").count()).toBe(0);
    await field.fill("R&B #1");
    await tracks.getByText("R&B #1 Jam").waitFor();
    expect(asked.at(-1)).toBe("R&B #1");
    await field.fill("nothing like it");
    await page.getByText("No results for “nothing like it”").waitFor();
  });

  it("shows a failed search as such, and never another text's results with it", async () => {
    const { user, session } = await account("ana");
    await seedTrack(user.id, { title: "Abba One", artist: "X" });
    const page = await b.open("/search/", session);
    const field = page.getByRole("searchbox", { name: "Search" });
    await field.waitFor({ timeout: 30_000 });
    await page.route(`${SITE_ORIGIN}/api/search?*`, async (route: Route) => {
      const q = new URL(route.request().url()).searchParams.get("q");
      if (q === "yyy") return route.abort();
      if (q === "zzz") return route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ error: "Search is down" }) });
      return route.fallback();
    });
    const failed = page.getByText("Couldn't search right now. Check your connection and try again.");
    const tracks = page.getByRole("region", { name: "Tracks" });

    // The very first search fails: the page says so rather than nothing.
    await field.fill("yyy");
    await failed.waitFor();
    expect(await failed.isVisible()).toBe(true);

    await field.fill("abba");
    await tracks.getByText("Abba One").waitFor();
    expect(await failed.count()).toBe(0);

    await field.fill("zzz");
    await failed.waitFor();
    expect(await failed.isVisible()).toBe(true);
    expect(await page.getByText("Abba One").count()).toBe(0);
  });
});

describe("a page opened for another item while it is shown", () => {
  it("the track page never shows, nor saves, the previous track's fields or comments", async () => {
    const { user, session } = await account("ana");
    const a = await seedTrack(user.id, { title: "Alpha", artist: "Ann" });
    const bee = await seedTrack(user.id, { title: "Beta", artist: "Ben" });
    await sql(`insert into public.track_feedback (track_id, commenter_name, body) values ($1, 'Mia', 'About Alpha'), ($2, 'Max', 'About Beta')`, [a.id, bee.id]);
    const page = await trackPage(session, a.id);
    const editor = page.getByRole("region", { name: "Track editor" });
    await editor.getByRole("heading", { name: "Alpha" }).waitFor();

    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route(`${BACKEND_URL}/rest/v1/tracks?*`, async (route: Route) => {
      if (route.request().url().includes(`id=eq.${bee.id}`)) await held;
      await route.fallback();
    });
    // The framework's own client navigation, as a link to the other track
    // arriving while the page is open (a deep link in the desktop app) makes.
    await page.evaluate((id) => (window as unknown as { next: { router: { push(u: string): void } } }).next.router.push(`/track/?id=${id}`), bee.id);
    await b.waitForPath(`/track/?id=${bee.id}`);
    await page.getByLabel("Loading").waitFor();
    expect(await page.getByRole("heading", { name: "Alpha" }).count()).toBe(0);
    expect(await page.getByPlaceholder("Track title").count()).toBe(0);

    release();
    await editor.getByRole("heading", { name: "Beta" }).waitFor();
    expect(await page.getByPlaceholder("Track title").inputValue()).toBe("Beta");
    expect(await page.getByPlaceholder("Artist name").inputValue()).toBe("Ben");
    await page.getByRole("button", { name: "Save changes" }).click();
    await page.getByRole("button", { name: "Saved ✓" }).waitFor();
    expect(await sql(`select title, artist from public.tracks order by title`)).toEqual([
      { title: "Alpha", artist: "Ann" },
      { title: "Beta", artist: "Ben" },
    ]);
    const box = page.getByRole("region", { name: "Feedback" });
    await box.getByText("About Beta").waitFor();

    // Back to the first track, whose row is cached: its comments are its own
    // from the start, never the second track's while they load.
    let releaseFeedback: () => void = () => {};
    const feedbackHeld = new Promise<void>((r) => (releaseFeedback = r));
    await page.route(`${SITE_ORIGIN}/api/tracks/${a.id}/feedback`, async (route: Route) => {
      await feedbackHeld;
      await route.fallback();
    });
    await page.goBack();
    await b.waitForPath(`/track/?id=${a.id}`);
    await editor.getByRole("heading", { name: "Alpha" }).waitFor();
    await box.getByText("Loading…").waitFor();
    expect(await box.getByText("About Beta").count()).toBe(0);
    releaseFeedback();
    await box.getByText("About Alpha").waitFor();
    expect(await box.getByText("About Beta").count()).toBe(0);
  });

  it("the playlist page never shows the previous playlist's heading", async () => {
    const { user, session } = await account("ana");
    const first = await seedPlaylist(user.id, "First list");
    const second = await seedPlaylist(user.id, "Second list");
    await sql(
      `insert into public.notifications (user_id, type, title, metadata) values ($1, 'playlist_shared', 'Ben shared Second list', jsonb_build_object('playlist_id', $2::text))`,
      [user.id, second],
    );
    const page = await b.open(`/playlist/?id=${first}`, session);
    await page.getByRole("heading", { name: "First list" }).waitFor({ timeout: 30_000 });

    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    await page.route(`${BACKEND_URL}/rest/v1/playlists?*`, async (route: Route) => {
      if (route.request().url().includes(`id=eq.${second}`)) await held;
      await route.fallback();
    });
    await page.getByRole("button", { name: "Notifications" }).click();
    await page.getByRole("dialog", { name: "Notifications" }).getByRole("link", { name: "View" }).click();
    await b.waitForPath(`/playlist/?id=${second}`);
    await page.getByLabel("Loading").waitFor();
    expect(await page.getByRole("heading", { name: "First list" }).count()).toBe(0);

    release();
    await page.getByRole("heading", { name: "Second list" }).waitFor();
    expect(await page.getByRole("heading", { name: "First list" }).count()).toBe(0);
  });
});
