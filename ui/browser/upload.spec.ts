// Uploads and the playback and support settings in Chromium against the
// local backend. The upload is a sox tone encoded to MP3 by ffmpeg with
// ID3 tags and a front cover; outside the desktop app an account without a
// key uploads plain. What was stored is read back from storage and the
// table.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import type { Request, Route } from "playwright-core";
import { createUser, sessionOf, sql, useBrowser, type Session } from "./harness";
import { ANON_KEY } from "./player-fixture";
import { BACKEND_URL } from "./local-site";
import { failOnce } from "./fail-once";
import { expectSeen } from "./seen";

const b = useBrowser();
const until = <T>(read: () => Promise<T>, ok: (v: T) => boolean) => expect.poll(read, { timeout: 30_000, interval: 100 }).toSatisfy(ok);
const dir = mkdtempSync(path.join(tmpdir(), "sonvex-upload-"));

// Three seconds of 440 Hz by sox, as an MP3 with tags and an 8x8 red PNG
// as its front cover (ffmpeg).
function taggedMp3(): { file: string; bytes: Buffer; cover: Buffer } {
  const wav = path.join(dir, "tone.wav");
  const png = path.join(dir, "cover.png");
  const mp3 = path.join(dir, "Morning Tone.mp3");
  execFileSync("sox", ["-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", "3", "sine", "440"]);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", png]);
  execFileSync("ffmpeg", [
    "-v", "error", "-y", "-i", wav, "-i", png, "-map", "0:a", "-map", "1:v",
    "-c:a", "libmp3lame", "-b:a", "128k", "-c:v", "png", "-disposition:v", "attached_pic",
    "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)",
    "-metadata", "title=Sunrise", "-metadata", "artist=The Testers", "-metadata", "album=Tones", "-metadata", "date=2021",
    mp3,
  ]);
  return { file: mp3, bytes: readFileSync(mp3), cover: readFileSync(png) };
}

async function signedIn(): Promise<Session> {
  const user = await createUser({ email: "alice@example.com", username: "alice" });
  return sessionOf(user.id);
}

async function stored(session: Session, bucket: string, name: string): Promise<Buffer> {
  const r = await fetch(`${BACKEND_URL}/storage/v1/object/authenticated/${bucket}/${name}`, {
    headers: { Authorization: `Bearer ${session.access_token}`, apikey: ANON_KEY },
  });
  if (!r.ok) throw new Error(`${bucket}/${name}: ${r.status} ${await r.text()}`);
  return Buffer.from(await r.arrayBuffer());
}

type Row = Record<string, unknown>;

describe("upload page", () => {
  it("reads the tags and cover, stores the file plain with its row and duplicate tag, and refuses it a second time", async () => {
    const session = await signedIn();
    const userId = session.user.id;
    const mp3 = taggedMp3();
    const page = await b.open("/tracks/upload/", session);
    await page.getByText("Upload tracks").waitFor();
    await page.getByText("MP3, WAV, M4A, or FLAC · up to 500 MB each · drop multiple files at once").waitFor();

    await page.getByTestId("file-input").setInputFiles(mp3.file);
    const item = page.getByTestId("upload-item");
    await expect.poll(() => item.getByPlaceholder("Title").inputValue(), { timeout: 20_000 }).toBe("Sunrise");
    expect(await item.getByPlaceholder("Artist").inputValue()).toBe("The Testers");
    await item.getByText(/ KB · 0:03$/).waitFor();
    await item.locator("img").waitFor();
    await page.getByText("Drop more files to add them").waitFor();

    await page.getByRole("button", { name: "Upload 1 track" }).click();
    await b.waitForPath("/tracks/");

    const rows = await sql<Row>(
      `select id, title, artist, album, year, format, duration, bitrate, bpm, file_size, storage_path, original_filename,
              cover_art_path, content_hash, encryption_version from public.tracks where user_id = $1`,
      [userId],
    );
    expect(rows).toHaveLength(1);
    const row = rows[0];
    expect(row).toMatchObject({
      title: "Sunrise",
      artist: "The Testers",
      album: "Tones",
      year: 2021,
      format: "MP3",
      duration: 3,
      bitrate: 128,
      bpm: null,
      file_size: mp3.bytes.length,
      original_filename: "Morning Tone.mp3",
      content_hash: `p1:${createHash("sha256").update(mp3.bytes).digest("hex")}`,
      encryption_version: null,
    });
    expect(row.storage_path).toBe(`${userId}/${row.id}.mp3`);
    expect((await stored(session, "tracks", String(row.storage_path))).equals(mp3.bytes)).toBe(true);
    expect(row.cover_art_path).toBe(`${userId}/${row.id}.png`);
    expect((await stored(session, "covers", String(row.cover_art_path))).equals(mp3.cover)).toBe(true);
    // The waveform of a plain upload is computed and stored.
    await expect
      .poll(async () => (await sql(`select 1 from public.track_waveforms where track_id = $1`, [row.id])).length, { timeout: 30_000 })
      .toBe(1);

    // The same content under another name is found by its tag.
    await b.open("/tracks/upload/");
    const again = path.join(dir, "renamed.mp3");
    execFileSync("cp", [mp3.file, again]);
    await page.getByTestId("file-input").setInputFiles(again);
    await page.getByRole("button", { name: "Upload 1 track" }).click();
    await page.getByText("This track is already in your library.").waitFor();
    expect(await page.getByTestId("upload-summary").textContent()).toBe("0 uploaded, 1 failed");
    await page.getByText("Go to library →").waitFor();
    expect(await sql(`select 1 from public.tracks where user_id = $1`, [userId])).toHaveLength(1);
  });

  it("drops a file it does not take, and refuses an account whose key is on another computer without storing anything", async () => {
    const session = await signedIn();
    const wav = path.join(dir, "plain.wav");
    execFileSync("sox", ["-n", "-r", "8000", "-b", "16", "-c", "1", wav, "synth", "1", "sine", "300"]);
    const ogg = path.join(dir, "other.ogg");
    execFileSync("cp", [wav, ogg]);
    // A key row on another computer: the upload is refused before anything is stored.
    const page = await b.open("/tracks/upload/", session);
    await page.getByTestId("file-input").setInputFiles([wav, ogg]);
    await expect.poll(() => page.getByTestId("upload-item").count()).toBe(1);
    await sql(
      `insert into public.user_keys (user_id, key_id, public_key, recovery_salt, recovery_wrapped_account_key)
       values ($1, gen_random_uuid(), 'cHVi', 'c2FsdA==', 'd3JhcA==')`,
      [session.user.id],
    );
    await page.getByRole("button", { name: "Upload 1 track" }).click();
    await page.getByText("Unlock your encrypted music on this computer first (scan the code with your iPhone).").waitFor();
    expect(await page.getByTestId("upload-summary").textContent()).toBe("0 uploaded, 1 failed");
    expect(await sql(`select 1 from storage.objects where bucket_id = 'tracks'`)).toHaveLength(0);
    expect(await sql(`select 1 from public.tracks`)).toHaveLength(0);
  });
});

// Three seconds of a sine at `hz` by sox: files of one length whatever
// the pitch, so that two of them share a name and a size but not their
// content.
function toneWav(hz: number): Buffer {
  const file = path.join(dir, `tone-${hz}.wav`);
  execFileSync("sox", ["-n", "-r", "8000", "-b", "16", "-c", "1", file, "synth", "3", "sine", String(hz)]);
  return readFileSync(file);
}

describe("upload items", () => {
  it("keeps files of one name and size apart: each is removed, uploaded and stored on its own", async () => {
    const session = await signedIn();
    const [low, high, third] = [toneWav(330), toneWav(660), toneWav(990)];
    expect(new Set([low.length, high.length, third.length]).size).toBe(1);
    const page = await b.open("/tracks/upload/", session);
    await page.getByText("Upload tracks").waitFor();
    const take = (buffer: Buffer) => ({ name: "Take.wav", mimeType: "audio/wav", buffer });
    const items = page.getByTestId("upload-item");
    await page.getByTestId("file-input").setInputFiles([take(low), take(high)]);
    await until(() => items.count(), (n) => n === 2);
    await page.getByTestId("file-input").setInputFiles([take(third)]);
    await until(() => items.count(), (n) => n === 3);
    // Tags have been read for each (a tone has none: the line gains its length).
    await until(() => items.getByText(/ KB · 0:03$/).count(), (n) => n === 3);

    await items.nth(2).getByRole("button", { name: "Remove" }).click();
    await until(() => items.count(), (n) => n === 2);
    await page.getByRole("button", { name: "Upload 2 tracks" }).click();
    await b.waitForPath("/tracks/");

    const rows = await sql<{ storage_path: string; original_filename: string }>(
      `select storage_path, original_filename from public.tracks where user_id = $1`,
      [session.user.id],
    );
    expect(rows.map((r) => r.original_filename)).toEqual(["Take.wav", "Take.wav"]);
    const objects = await Promise.all(rows.map((r) => stored(session, "tracks", r.storage_path)));
    const digest = (x: Buffer) => createHash("sha256").update(x).digest("hex");
    expect(objects.map(digest).sort()).toEqual([low, high].map(digest).sort());
  });

  it("keeps a title typed before the file's tags arrive, and fills the rest from the tags", async () => {
    const session = await signedIn();
    const mp3 = taggedMp3();
    const page = await b.open("/tracks/upload/", session);
    await page.getByText("Upload tracks").waitFor();
    // The tag reader's code is fetched when the first file comes: held
    // back, the tags arrive only after the user has typed.
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const waiting: string[] = [];
    await page.route("**/_next/static/chunks/**", async (route: Route) => {
      waiting.push(route.request().url());
      await held;
      await route.fallback();
    });
    await page.getByTestId("file-input").setInputFiles(mp3.file);
    await until(async () => waiting.length, (n) => n > 0);
    const item = page.getByTestId("upload-item");
    await item.getByPlaceholder("Title").fill("My own name");
    release();
    await expect.poll(() => item.getByPlaceholder("Artist").inputValue(), { timeout: 30_000 }).toBe("The Testers");
    expect(await item.getByPlaceholder("Title").inputValue()).toBe("My own name");

    await page.getByRole("button", { name: "Upload 1 track" }).click();
    await b.waitForPath("/tracks/");
    expect(await sql(`select title, artist, album, year from public.tracks where user_id = $1`, [session.user.id])).toEqual([
      { title: "My own name", artist: "The Testers", album: "Tones", year: 2021 },
    ]);
  });
});

const objects = () => sql<{ bucket_id: string; name: string }>(`select bucket_id, name from storage.objects where bucket_id in ('tracks', 'covers') order by bucket_id, name`);
const trackRows = () => sql<{ id: string; title: string; cover_art_path: string | null }>(`select id, title, cover_art_path from public.tracks`);

const WRITES = {
  file: (r: Request) => r.method() === "POST" && r.url().includes("/storage/v1/object/tracks/"),
  cover: (r: Request) => r.method() === "POST" && r.url().includes("/storage/v1/object/covers/"),
  row: (r: Request) => r.method() === "POST" && new URL(r.url()).pathname === "/rest/v1/tracks",
};

describe("an upload whose write fails", () => {
  // Beside the action sweep's rows: a failed cover lets the user go on
  // without it, and a retry sends what was typed since.
  it.each([
    ["cover", "500", "Couldn't upload the cover picture, so the track wasn't added. Try again, or upload it without the cover."],
    ["file", "reset", "Couldn't upload the file. Check your connection and try again."],
  ] as const)("the %s's write failing with %s", async (write, fault, text) => {
    const session = await signedIn();
    const mp3 = taggedMp3();
    const page = await b.open("/tracks/upload/", session);
    await page.getByTestId("file-input").setInputFiles(mp3.file);
    const item = page.getByTestId("upload-item");
    await item.locator("img").waitFor({ timeout: 30_000 });
    await item.getByPlaceholder("Title").fill("Typed title");
    await failOnce(page, session, WRITES[write], fault);
    await page.getByRole("button", { name: "Upload 1 track" }).click();

    await expectSeen(item.getByText(text, { exact: true }));
    expect(await page.getByTestId("upload-summary").textContent()).toBe("0 uploaded, 1 failed");
    expect(await item.getByText(/Failed to fetch|Internal Server Error/).count()).toBe(0);
    await expect.poll(async () => [await trackRows(), await objects()], { timeout: 30_000 }).toEqual([[], []]);

    // The item keeps what was typed, can be changed, and is sent again.
    const title = item.getByPlaceholder("Title");
    expect(await title.inputValue()).toBe("Typed title");
    await title.fill("Typed again");
    const retried = write === "cover" && fault === "500" ? item.getByRole("button", { name: "Upload without cover" }) : item.getByRole("button", { name: "Retry" });
    await expectSeen(retried);
    await retried.click();
    await b.waitForPath("/tracks/");
    const rows = await trackRows();
    const cover = write === "cover" && fault === "500" ? null : `${session.user.id}/${rows[0].id}.png`;
    expect(rows).toEqual([{ id: rows[0].id, title: "Typed again", cover_art_path: cover }]);
    expect((await objects()).map((o) => `${o.bucket_id}/${o.name}`)).toEqual([...(cover ? [`covers/${cover}`] : []), `tracks/${session.user.id}/${rows[0].id}.mp3`]);
  });

  it("a failed item that is removed leaves nothing behind, and the others go on", async () => {
    const session = await signedIn();
    const page = await b.open("/tracks/upload/", session);
    await page.getByText("Upload tracks").waitFor();
    const items = page.getByTestId("upload-item");
    await page.getByTestId("file-input").setInputFiles([
      { name: "First.wav", mimeType: "audio/wav", buffer: toneWav(330) },
      { name: "Second.wav", mimeType: "audio/wav", buffer: toneWav(660) },
    ]);
    await until(() => items.getByText(/ KB · 0:03$/).count(), (n) => n === 2);
    await failOnce(page, session, WRITES.row, "500");
    await page.getByRole("button", { name: "Upload 2 tracks" }).click();
    await expectSeen(items.nth(0).getByText("Couldn't add the track to your library. Check your connection and try again."));
    await items.nth(1).getByLabel("Uploaded").waitFor();
    expect(await page.getByTestId("upload-summary").textContent()).toBe("1 uploaded, 1 failed");
    // One failed: the page stays.
    expect(await page.evaluate(() => location.pathname)).toBe("/tracks/upload/");
    await items.nth(0).getByRole("button", { name: "Remove" }).click();
    await until(() => items.count(), (n) => n === 1);
    expect((await trackRows()).map((r) => r.title)).toEqual(["Second"]);
    expect((await objects()).length).toBe(1);
  });
});

describe("settings cards", () => {
  it("sets the crossfade and the equaliser the player keeps, and prepares the bug report's mail", async () => {
    const session = await signedIn();
    const page = await b.open("/settings/", session);
    await page.getByRole("heading", { name: "Playback" }).waitFor();
    expect(await page.getByTestId("crossfade-value").textContent()).toBe("Off");
    await page.locator("#crossfade").fill("5");
    expect(await page.getByTestId("crossfade-value").textContent()).toBe("5s");
    expect(await page.evaluate(() => localStorage.getItem("sonvex-crossfade"))).toBe("5");

    await page.getByRole("button", { name: "Bass Boost" }).click();
    expect(await page.evaluate(() => localStorage.getItem("sonvex-eq-preset"))).toBe("bass-boost");
    const band = page.getByRole("slider", { name: "60 Hz" });
    expect(await band.getAttribute("aria-valuenow")).toBe("6");
    await band.focus();
    await page.keyboard.press("ArrowUp");
    expect(await band.getAttribute("aria-valuenow")).toBe("7");
    expect(await page.evaluate(() => [localStorage.getItem("sonvex-eq-preset"), localStorage.getItem("sonvex-eq-custom")])).toEqual([
      "custom",
      "[7,4,0,-1,-1]",
    ]);
    // A drag to the top of the 1k band.
    const box = (await page.getByRole("slider", { name: "1k Hz" }).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y - 20);
    await page.mouse.up();
    expect(await page.evaluate(() => localStorage.getItem("sonvex-eq-custom"))).toBe("[7,4,12,-1,-1]");

    // Outside the desktop app the mail handler is the browser's window.open.
    await page.evaluate(() => {
      (window as unknown as { opened: string[] }).opened = [];
      window.open = (url?: string | URL) => {
        (window as unknown as { opened: string[] }).opened.push(String(url));
        return null;
      };
    });
    await page.getByRole("button", { name: "Report a bug" }).click();
    await expect.poll(() => page.evaluate(() => (window as unknown as { opened: string[] }).opened)).toHaveLength(1);
    const url = (await page.evaluate(() => (window as unknown as { opened: string[] }).opened))[0];
    const userAgent = await page.evaluate(() => navigator.userAgent);
    expect(url.startsWith("mailto:")).toBe(true);
    const mail = new URL(url);
    expect(mail.searchParams.get("subject")).toBe("Bug report — Sonvex desktop unknown");
    expect(mail.searchParams.get("body")).toBe(
      `What happened?\n\n\nWhat did you expect?\n\n\n—\nApp: Sonvex desktop unknown\nOS: ${userAgent}\nDevice: unknown (unknown)`,
    );
  });
});
