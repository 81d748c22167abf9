// Storage objects the site writes and removes with its own rights (the
// service role writes where no user may): the row in storage.objects and
// its file under the storage directory.
//
// What goes: an object is removed only from the folder of the user whose
// row let it go, and only while no row names it any more, so that nobody
// removes another user's object by naming it in a row of their own. What a
// copied row shows is copied too (copyCover), never shared by name.
import { randomUUID } from "node:crypto";
import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { nameProblem, objectPath } from "../storage/names.js";
import { bucketType } from "../storage/media-type.js";

// Whether the bucket takes objects of `mimeType` (read whole), by its
// allowed_mime_types as the storage service reads them (none: any type;
// "image/*": any image).
export async function bucketTakes(tx: Tx, bucket: string, mimeType: string): Promise<boolean> {
  const r = await tx.query<{ allowed: string[] | null }>(`select allowed_mime_types as allowed from storage.buckets where id = $1`, [bucket]);
  return bucketType(r.rows[0]?.allowed, mimeType) !== undefined;
}

// Stores `bytes` as `bucket`/`name`, replacing an object of that name. The
// bucket's allowed types hold for the site as for anyone.
export async function putObject(tx: Tx, services: Services, bucket: string, name: string, bytes: Buffer, mimeType: string, owner: string): Promise<void> {
  if (!(await bucketTakes(tx, bucket, mimeType))) throw new Error(`the bucket ${bucket} does not take ${mimeType}`);
  const file = objectPath(services.config.storageDir, bucket, name);
  const now = new Date(services.clock.now()).toISOString();
  const metadata = { eTag: `"${randomUUID()}"`, size: bytes.length, mimetype: mimeType, cacheControl: "max-age=3600", lastModified: now, contentLength: bytes.length, httpStatusCode: 200 };
  await tx.query(
    `insert into storage.objects (bucket_id, name, owner, owner_id, metadata, version) values ($1, $2, $3::uuid, $3, $4::jsonb, $5)
     on conflict (bucket_id, name) do update set metadata = excluded.metadata, version = excluded.version, updated_at = now()`,
    [bucket, name, owner, JSON.stringify(metadata), randomUUID()],
  );
  await mkdir(path.dirname(file), { recursive: true, mode: 0o700 });
  await writeFile(file, bytes, { mode: 0o600 });
}

// Removes the objects (rows, then files); names without a row are skipped.
export async function removeObjects(tx: Tx, services: Services, bucket: string, names: string[]): Promise<void> {
  if (names.length === 0) return;
  const gone = await tx.query<{ name: string }>(`delete from storage.objects where bucket_id = $1 and name = any($2::text[]) returning name`, [bucket, names]);
  for (const r of gone.rows) {
    try {
      await rm(objectPath(services.config.storageDir, bucket, r.name), { force: true });
    } catch {
      // A name no upload wrote has no file.
    }
  }
}

// The rows that name objects of each bucket.
const NAMED_BY: Record<"tracks" | "covers", string> = {
  tracks: `exists (select 1 from public.tracks t where t.storage_path = n.name)
           or exists (select 1 from public.tracks t where t.web_storage_path = n.name)
           or exists (select 1 from public.track_versions v where v.storage_path = n.name)`,
  covers: `exists (select 1 from public.tracks t where t.cover_art_path = n.name)
           or exists (select 1 from public.playlists p where p.cover_art_path = n.name)`,
};

// Lets go of objects that rows of `ownerId` named (call it once those rows
// have changed or gone): removes those in the owner's own folder that no
// row names any more, and leaves every other one alone.
export async function releaseObjects(tx: Tx, services: Services, bucket: "tracks" | "covers", ownerId: string, names: (string | null | undefined)[]): Promise<void> {
  const own = [...new Set(names.filter((n): n is string => typeof n === "string" && n.startsWith(`${ownerId}/`)))];
  if (own.length === 0) return;
  const unnamed = await tx.query<{ name: string }>(`select n.name from unnest($1::text[]) as n(name) where not (${NAMED_BY[bucket]})`, [own]);
  await removeObjects(
    tx,
    services,
    bucket,
    unnamed.rows.map((r) => r.name),
  );
}

// The extension of a picture's name (letters and digits, lower case), else
// "jpg".
const pictureExtension = (name: string) => /\.([A-Za-z0-9]{1,10})$/.exec(name)?.[1].toLowerCase() ?? "jpg";

// A copy of the cover picture `from` for a row of `ownerId`, stored under
// the name `to` gives for the picture's extension; answers the copy's name,
// or null when there is no picture to copy (none named, or gone).
export async function copyCover(tx: Tx, services: Services, from: string | null, ownerId: string, to: (extension: string) => string): Promise<string | null> {
  if (!from || nameProblem(from) !== undefined) return null;
  const obj = (
    await tx.query<{ mimetype: string | null }>(`select metadata->>'mimetype' as mimetype from storage.objects where bucket_id = 'covers' and name = $1`, [from])
  ).rows[0];
  if (!obj?.mimetype) return null;
  let bytes: Buffer;
  try {
    bytes = await readFile(objectPath(services.config.storageDir, "covers", from));
  } catch (e) {
    const code = (e as NodeJS.ErrnoException).code;
    if (code === "ENOENT" || code === "ENOTDIR") return null;
    throw e;
  }
  // A picture of a type the bucket no longer takes is left behind.
  if (!(await bucketTakes(tx, "covers", obj.mimetype))) return null;
  const name = to(pictureExtension(from));
  await putObject(tx, services, "covers", name, bytes, obj.mimetype, ownerId);
  return name;
}
