// Tracks for the player's browser tests: short tones made by sox, stored
// in the local backend's storage as their owner, with their rows; and the
// page's player, reached through its test hook.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { randomUUID } from "node:crypto";
import type { BrowserContext, Page } from "playwright-core";
import { apiKeys } from "../../backend/src/services";
import { BACKEND_URL, JWT_SECRET } from "./local-site";
import { sql, type Session } from "./harness";

export const ANON_KEY = apiKeys(JWT_SECRET).anonKey;

const dir = mkdtempSync(path.join(tmpdir(), "sonvex-tones-"));

// A WAV file made by sox from `effects` (e.g. ["synth", "4", "sine", "440"]),
// 44.1 kHz, 16 bits, stereo unless said otherwise.
export function tone(name: string, effects: string[], channels = 2): Buffer {
  const file = path.join(dir, `${name}.wav`);
  execFileSync("sox", ["-n", "-r", "44100", "-b", "16", "-c", String(channels), file, ...effects]);
  return readFileSync(file);
}

export type StoredTrack = {
  id: string;
  title: string;
  artist: string | null;
  storage_path: string;
  encryption_version: null;
  web_storage_path: null;
  format: string;
  duration: number;
  cover_art_url: null;
};

// Stores `bytes` as a plain track of the session's user.
export async function plainTrack(session: Session, title: string, bytes: Buffer, duration: number): Promise<StoredTrack> {
  const id = randomUUID();
  const userId = session.user.id;
  const storagePath = `${userId}/${id}.wav`;
  const r = await fetch(`${BACKEND_URL}/storage/v1/object/tracks/${storagePath}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${session.access_token}`, apikey: ANON_KEY, "Content-Type": "audio/wav" },
    body: new Uint8Array(bytes),
  });
  if (!r.ok) throw new Error(`upload of ${title}: ${r.status} ${await r.text()}`);
  await sql(
    `insert into public.tracks (id, user_id, title, format, duration, file_size, storage_path, original_filename)
     values ($1, $2, $3, 'WAV', $4, $5, $6, $7)`,
    [id, userId, title, duration, bytes.length, storagePath, `${title}.wav`],
  );
  return { id, title, artist: null, storage_path: storagePath, encryption_version: null, web_storage_path: null, format: "WAV", duration, cover_art_url: null };
}

export type EncryptedRow = Omit<StoredTrack, "encryption_version"> & { encryption_version: number };

// The row of an encrypted track of the session's user, without its file:
// enough for the player to try it (what it can play depends on storage and
// on the desktop app's playback server).
export async function encryptedTrackRow(session: Session, title: string, duration: number): Promise<EncryptedRow> {
  const id = randomUUID();
  const userId = session.user.id;
  const storagePath = `${userId}/${id}.svxe`;
  await sql(
    `insert into public.tracks (id, user_id, title, format, duration, file_size, storage_path, original_filename,
       encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size)
     values ($1, $2, $3, 'WAV', $4, 1000, $5, $6, 1, $7, $8, 'd3JhcHBlZA==', 65536, 900)`,
    [id, userId, title, duration, storagePath, `${title}.wav`, randomUUID(), randomUUID()],
  );
  return { id, title, artist: null, storage_path: storagePath, encryption_version: 1, web_storage_path: null, format: "WAV", duration, cover_art_url: null };
}

export type PlayerView = {
  queue: { id: string }[];
  currentIndex: number | null;
  isPlaying: boolean;
  currentSignedUrl: string | null;
  time: number;
  paused: boolean;
  src: string | null;
  standbySrc: string | null;
  standbyPaused: boolean;
  crossfading: boolean;
};

// What the page's player holds now.
export function playerView(page: Page): Promise<PlayerView> {
  return page.evaluate(() => {
    type Engine = {
      getState(): { queue: { id: string }[]; currentIndex: number | null; isPlaying: boolean; currentSignedUrl: string | null };
      current: HTMLMediaElement;
      standby: HTMLMediaElement;
      isCrossfading(): boolean;
    };
    const e = (window as unknown as { __sonvexPlayer: Engine }).__sonvexPlayer;
    const s = e.getState();
    return {
      queue: s.queue.map((t) => ({ id: t.id })),
      currentIndex: s.currentIndex,
      isPlaying: s.isPlaying,
      currentSignedUrl: s.currentSignedUrl,
      time: e.current.currentTime,
      paused: e.current.paused,
      src: e.current.getAttribute("src"),
      standbySrc: e.standby.getAttribute("src"),
      standbyPaused: e.standby.paused,
      crossfading: e.isCrossfading(),
    };
  });
}

// Calls an operation of the page's player.
export function player(page: Page, op: string, ...args: unknown[]): Promise<void> {
  return page.evaluate(
    ([op, args]) => {
      const e = (window as unknown as { __sonvexPlayer: Record<string, (...a: unknown[]) => unknown> }).__sonvexPlayer;
      void e[op as string](...(args as unknown[]));
    },
    [op, args] as const,
  );
}

// Waits for the player, and gives the page a user gesture so that it may
// start audio.
export async function readyPlayer(page: Page): Promise<void> {
  await page.waitForFunction(() => !!(window as unknown as { __sonvexPlayer?: unknown }).__sonvexPlayer, null, { timeout: 30_000 });
  await page.mouse.click(640, 300);
}

export type SeenNotice = { text: string; seen: boolean };

// Records every notice toast (role "status") as it appears, with whether
// the user sees it then: shown, and on top at its centre. A toast lasts
// 5 s, which a loaded machine may spend between two looks of the test.
export async function watchNotices(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const w = window as unknown as { __notices: { text: string; seen: boolean }[] };
    w.__notices = [];
    const look = (el: Element) => {
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const style = getComputedStyle(el);
      const seen = r.width > 0 && r.height > 0 && style.visibility !== "hidden" && Number(style.opacity) > 0 && !!top && el.contains(top);
      w.__notices.push({ text: el.textContent ?? "", seen });
    };
    const last = new WeakMap<Element, string>();
    new MutationObserver(() => {
      for (const el of document.querySelectorAll("[role=status]")) {
        if (last.get(el) === el.textContent) continue;
        last.set(el, el.textContent ?? "");
        look(el);
      }
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
}

export const seenNotices = (page: Page): Promise<SeenNotice[]> =>
  page.evaluate(() => (window as unknown as { __notices: SeenNotice[] }).__notices);
