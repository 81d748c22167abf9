// Rows for the schema's tests, written as the owner, and queries run as a
// signed-in user, so that the project's policies and grants decide.
import { randomUUID } from "node:crypto";
import type { RunningBackend } from "../src/backend.js";
import type { Tx } from "../src/db/database.js";
import { sql } from "./harness.js";

export type Row = Record<string, unknown>;

// Accounts as the authentication service inserts them (the profiles
// trigger runs).
export async function users(b: RunningBackend, ...names: string[]): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  for (const n of names) {
    const id = randomUUID();
    await sql(b, `insert into auth.users (id, email) values ($1, $2)`, [id, `${n}@example.com`]);
    out[n] = id;
  }
  return out;
}

export function asUser<T>(b: RunningBackend, userId: string, fn: (tx: Tx) => Promise<T>): Promise<T> {
  return b.services.db.asRole("authenticated", { sub: userId, role: "authenticated", aal: "aal1" }, fn);
}

// The rows of one statement run as the user.
export async function rowsAs<T = Row>(b: RunningBackend, userId: string, text: string, params: unknown[] = []): Promise<T[]> {
  return asUser(b, userId, async (tx) => (await tx.query<T>(text, params)).rows);
}

// How many rows one statement run as the user touched.
export async function affectedAs(b: RunningBackend, userId: string, text: string, params: unknown[] = []): Promise<number> {
  return asUser(b, userId, async (tx) => (await tx.query(text, params)).affectedRows ?? 0);
}

export interface TrackFixture {
  id?: string;
  title?: string;
  encrypted?: boolean;
  fileId?: string;
  web?: boolean;
}

// A track of `owner` as an upload leaves it: plain ("<owner>/<id>.mp3"), or
// encrypted ("<owner>/<id>.svxe" with its key columns); `web` adds a web
// copy.
export async function track(b: RunningBackend, owner: string, t: TrackFixture = {}): Promise<string> {
  const id = t.id ?? randomUUID();
  const enc = t.encrypted ?? false;
  await sql(
    b,
    `insert into public.tracks (id, user_id, title, file_size, storage_path, original_filename, encryption_version,
       key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, encrypted_size, web_storage_path)
     values ($1, $2, $3, 1000, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)`,
    [
      id,
      owner,
      t.title ?? `track ${id.slice(0, 8)}`,
      `${owner}/${id}.${enc ? "svxe" : "mp3"}`,
      "song.mp3",
      enc ? 1 : null,
      enc ? randomUUID() : null,
      enc ? (t.fileId ?? randomUUID()) : null,
      enc ? Buffer.alloc(60, 7).toString("base64") : null,
      enc ? 65536 : null,
      enc ? 900 : null,
      enc ? 1000 : null,
      t.web ? `${owner}/web/${id}.mp3` : null,
    ],
  );
  return id;
}

export async function share(b: RunningBackend, trackId: string, owner: string, recipient: string, status = "accepted"): Promise<string> {
  const rows = await sql<{ id: string }>(
    b,
    `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, $4) returning id`,
    [trackId, owner, recipient, status],
  );
  return rows[0].id;
}

export async function playlist(b: RunningBackend, owner: string, name = "Mix"): Promise<string> {
  const rows = await sql<{ id: string }>(b, `insert into public.playlists (user_id, name) values ($1, $2) returning id`, [owner, name]);
  return rows[0].id;
}

// `addedBy` put the item in (unsaid: the playlist's owner, as the schema
// takes it).
export async function addToPlaylist(b: RunningBackend, playlistId: string, trackId: string, position: number, addedBy?: string): Promise<string> {
  const rows = await sql<{ id: string }>(
    b,
    `insert into public.playlist_tracks (playlist_id, track_id, position, added_by) values ($1, $2, $3, $4) returning id`,
    [playlistId, trackId, position, addedBy ?? null],
  );
  return rows[0].id;
}

export async function collaborator(b: RunningBackend, playlistId: string, userId: string, role: string | null = "editor"): Promise<string> {
  const rows = await sql<{ id: string }>(
    b,
    `insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, $3) returning id`,
    [playlistId, userId, role],
  );
  return rows[0].id;
}

// The user's published key; answers its key id.
export async function publishKey(b: RunningBackend, userId: string, keyId: string = randomUUID()): Promise<string> {
  await sql(
    b,
    `insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key)
     values ($1, $2, 1, $3, $4, $5)
     on conflict (user_id) do update set key_id = excluded.key_id, public_key = excluded.public_key`,
    [userId, keyId, `pk-${keyId}`, "salt", "wrapped"],
  );
  return keyId;
}

export const ids = (rows: Row[], column = "id") => rows.map((r) => r[column] as string).sort();
