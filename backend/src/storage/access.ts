// Who calls the storage face, its buckets, and the object rows a caller may
// see: every read of storage.objects for a client runs as that client, so
// the policies decide.
import { bearerToken, type ApiRequest } from "../http/router.js";
import type { Caller, Services } from "../services.js";
import type { ApiRole, Tx } from "../db/database.js";
import { errors } from "./errors.js";
import { isBucketId, nameProblem } from "./names.js";

export interface Bucket {
  id: string;
  public: boolean;
  file_size_limit: string | number | null;
  allowed_mime_types: string[] | null;
}

export interface ObjectRow {
  id: string;
  bucket_id: string;
  name: string;
  owner: string | null;
  owner_id: string | null;
  version: string | null;
  metadata: Record<string, unknown> | null;
  created_at: Date;
  updated_at: Date;
  last_accessed_at: Date;
}

const ROLES: readonly string[] = ["anon", "authenticated", "service_role"] satisfies ApiRole[];

// The bearer token's caller (its failures worded as the service words
// them), or the API key's when there is no bearer.
export function storageCaller(services: Services, req: ApiRequest): Caller {
  const token = bearerToken(req);
  if (!token) {
    const key = services.requireApiKey(req);
    return { role: key, claims: { role: key } };
  }
  const check = services.checkToken(token);
  if (!check.ok) {
    throw errors.accessDenied(
      check.reason === "expired" ? "jwt expired" : check.reason === "signature" ? "invalid signature" : "jwt malformed",
    );
  }
  const role = check.claims.role;
  if (typeof role !== "string" || !ROLES.includes(role)) throw errors.accessDenied("invalid role");
  return { role: role as ApiRole, claims: check.claims, token: role === "authenticated" ? token : undefined };
}

// The bucket, read as the service reads it (not as the caller).
export async function findBucket(services: Services, id: string): Promise<Bucket> {
  if (!isBucketId(id)) throw errors.noSuchBucket();
  const rows = await services.db.asOwner(async (tx) =>
    (await tx.query<Bucket>(`select id, public, file_size_limit, allowed_mime_types from storage.buckets where id = $1`, [id])).rows,
  );
  if (rows.length === 0) throw errors.noSuchBucket();
  return rows[0];
}

export function checkName(bucket: string, name: string): void {
  if (nameProblem(name) !== undefined) throw errors.invalidKey(`${bucket}/${name}`);
}

const OBJECT_COLUMNS = `id, bucket_id, name, owner, owner_id, version, metadata, created_at, updated_at, last_accessed_at`;

// The object as `caller` sees it; as the service itself without a caller.
export async function findObject(services: Services, caller: Caller | undefined, bucket: string, name: string): Promise<ObjectRow> {
  const query = async (tx: Tx) =>
    (await tx.query<ObjectRow>(`select ${OBJECT_COLUMNS} from storage.objects where bucket_id = $1 and name = $2`, [bucket, name])).rows;
  const rows = caller ? await services.db.asRole(caller.role, caller.claims, query) : await services.db.asOwner(query);
  if (rows.length === 0) throw errors.noSuchKey();
  return rows[0];
}

// Removes the rows the caller's policies let it delete among `names`;
// answers them. `inside` runs in the same transaction (the files go there).
export async function deleteObjects(
  services: Services,
  caller: Caller,
  bucket: string,
  names: string[],
  inside: (removed: ObjectRow[]) => Promise<void>,
): Promise<ObjectRow[]> {
  return services.db.asRole(caller.role, caller.claims, async (tx) => {
    const rows = (
      await tx.query<ObjectRow>(`delete from storage.objects where bucket_id = $1 and name = any($2::text[]) returning ${OBJECT_COLUMNS}`, [
        bucket,
        names,
      ])
    ).rows;
    await inside(rows);
    return rows;
  });
}
