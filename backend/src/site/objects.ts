// Storage objects the site writes and removes with its own rights (the
// service role writes where no user may): the row in storage.objects and
// its file under the storage directory.
import { randomUUID } from "node:crypto";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { objectPath } from "../storage/names.js";

// Stores `bytes` as `bucket`/`name`, replacing an object of that name.
export async function putObject(tx: Tx, services: Services, bucket: string, name: string, bytes: Buffer, mimeType: string, owner: string): Promise<void> {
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
