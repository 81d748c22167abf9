// Rows for the library pages' browser tests: tracks, playlists and shares
// seeded straight into the local backend.
import { randomUUID } from "node:crypto";
import { createUser, sessionOf, sql } from "./harness";

export type Seeded = { id: string; title: string | null };

export async function account(name: string, display?: string) {
  const user = await createUser({ email: `${name}@example.com`, username: name });
  if (display !== undefined) await sql(`update public.profiles set display_name = $1 where id = $2`, [display, user.id]);
  return { user, session: await sessionOf(user.id) };
}

// A plain track row (no stored file), `minutesAgo` old.
export async function seedTrack(
  userId: string,
  f: { title?: string | null; artist?: string | null; album?: string | null; duration?: number | null; bpm?: number | null; minutesAgo?: number; encrypted?: boolean; format?: string },
): Promise<Seeded> {
  const id = randomUUID();
  const path = `${userId}/${id}.${f.encrypted ? "svxe" : "mp3"}`;
  await sql(
    `insert into public.tracks (id, user_id, title, artist, album, duration, bpm, format, file_size, storage_path, encryption_version, created_at)
     values ($1, $2, $3, $4, $5, $6, $7, $8, 1000, $9, $10, now() - make_interval(mins => $11))`,
    [id, userId, f.title ?? null, f.artist ?? null, f.album ?? null, f.duration ?? null, f.bpm ?? null, f.format ?? "MP3", path, f.encrypted ? 1 : null, f.minutesAgo ?? 0],
  );
  return { id, title: f.title ?? null };
}

export async function seedPlaylist(userId: string, name: string, minutesAgo = 0): Promise<string> {
  const rows = await sql<{ id: string }>(
    `insert into public.playlists (user_id, name, created_at) values ($1, $2, now() - make_interval(mins => $3)) returning id`,
    [userId, name, minutesAgo],
  );
  return rows[0].id;
}

// A track of `ownerId` shared with `recipientId`, waiting for an answer,
// with the recipient's notification.
export async function seedShare(ownerId: string, recipientId: string, trackId: string, title: string, body = "It plays in the Sonvex iOS app.") {
  const [share] = await sql<{ id: string }>(
    `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) values ($1, $2, $3) returning id`,
    [trackId, ownerId, recipientId],
  );
  await sql(
    `insert into public.notifications (user_id, type, title, body, metadata) values ($1, 'track_shared', $2, $3, jsonb_build_object('track_share_id', $4::text))`,
    [recipientId, title, body, share.id],
  );
  return share.id;
}
