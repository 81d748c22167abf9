// Saving another user's track into a user's library: a track of the user's
// own whose file is a copy of the source's playable file (a plain track's
// own file, an encrypted track's web copy) in the user's folder of bucket
// `tracks`, with a copy of the source's cover picture in the user's folder
// of `covers`, and whose row remembers the source in `source_track_id`.
// Files are copied rather than shared, since a row may only name objects
// of its owner's folder.
import { randomUUID } from "node:crypto";
import { readFile } from "node:fs/promises";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { objectPath } from "../storage/names.js";
import { copyCover, putObject } from "./objects.js";

// The user's earlier copy of `sourceId`, if there is one.
export async function earlierCopy(tx: Tx, userId: string, sourceId: string): Promise<string | undefined> {
  const r = await tx.query<{ id: string }>(`select id from public.tracks where user_id = $1 and source_track_id = $2 limit 1`, [userId, sourceId]);
  return r.rows[0]?.id;
}

// The extension of a copy's name: the source's (letters and digits, lower
// case), else "mp3", as uploads name their files.
function extensionOf(storagePath: string): string {
  const m = /\.([A-Za-z0-9]{1,10})$/.exec(storagePath);
  return m ? m[1].toLowerCase() : "mp3";
}

export interface CopyOf {
  userId: string;
  sourceId: string;
  // The name in bucket `tracks` of the file to copy.
  object: string;
  // The copy's created_at; the database's clock without one.
  createdAt?: Date;
  // What to throw when the object (its row or its file) is gone; without
  // it that is an unexpected failure.
  missing?: () => Error;
}

// Copies `object` to <userId>/<newId>.<ext> and adds the track row, with the
// source's details and the copied file's size. Answers the new track's id.
export async function copyTrack(services: Services, tx: Tx, c: CopyOf): Promise<string> {
  const gone = () => (c.missing ? c.missing() : new Error(`tracks/${c.object} is gone`));
  const obj = (
    await tx.query<{ mimetype: string | null; cover_art_path: string | null }>(
      `select o.metadata->>'mimetype' as mimetype, t.cover_art_path
       from storage.objects o, public.tracks t where o.bucket_id = 'tracks' and o.name = $1 and t.id = $2`,
      [c.object, c.sourceId],
    )
  ).rows[0];
  if (!obj) throw gone();
  let bytes: Buffer;
  try {
    bytes = await readFile(objectPath(services.config.storageDir, "tracks", c.object));
  } catch (e) {
    const code = (e as NodeJS.ErrnoException).code;
    if (code === "ENOENT" || code === "ENOTDIR") throw gone();
    throw e;
  }
  const id = randomUUID();
  const name = `${c.userId}/${id}.${extensionOf(c.object)}`;
  // Named as the page names an upload's cover.
  const cover = await copyCover(tx, services, obj.cover_art_path, c.userId, (ext) => `${c.userId}/${id}.${ext}`);
  await tx.query(
    `insert into public.tracks (id, user_id, title, artist, album, year, bpm, format, duration, bitrate, file_size, storage_path,
       original_filename, cover_art_path, source_track_id, created_at)
     select $2, $3, title, artist, album, year, bpm, format, duration, bitrate, $4, $5, original_filename, $7, id,
            coalesce($6::timestamptz, now())
     from public.tracks where id = $1`,
    [c.sourceId, id, c.userId, bytes.length, name, c.createdAt ?? null, cover],
  );
  // The file last: should writing it fail, the transaction takes the rows back.
  await putObject(tx, services, "tracks", name, bytes, obj.mimetype ?? "application/octet-stream", c.userId);
  return id;
}
