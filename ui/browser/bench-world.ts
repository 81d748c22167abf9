// What the page's benches share: the local backend's test control, one
// signed-in account with a library of made-up tracks, and Debian's Chromium
// started the same way for every bench.
import { chromium, type Browser } from "playwright-core";
import { BACKEND_URL } from "./local-site";

// Where the backend client keeps its session in the page's storage.
export const SESSION_KEY = "zprqmh-bscodwu-sbdx";

export async function control<T>(route: string, body?: unknown): Promise<T> {
  const r = await fetch(`${BACKEND_URL}/__test/${route}`, { method: body === undefined ? "GET" : "POST", body: body === undefined ? undefined : JSON.stringify(body) });
  if (!r.ok) throw new Error(`${route}: ${r.status} ${await r.text()}`);
  return (await r.json()) as T;
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

// A fresh database with one account owning `tracks` tracks; its session.
export async function benchLibrary(tracks: number): Promise<unknown> {
  await control("reset", {});
  const user = await control<{ id: string }>("users", { email: "bench@example.com", username: "bench", password: "correct horse battery" });
  await control("sql", {
    sql: `insert into public.tracks (user_id, title, artist, album, duration, bitrate, format, file_size, storage_path, created_at)
          select $1::uuid, 'Track ' || i, 'Artist ' || (i % 97), 'Album ' || (i % 31), 60 + i % 240, 320, 'MP3', 5000000 + i,
                 $1::text || '/' || gen_random_uuid() || '.mp3', now() - make_interval(secs => i)
          from generate_series(1, $2::int) i`,
    params: [user.id, tracks],
  });
  return control<unknown>("session", { userId: user.id, aal: "aal1" });
}
