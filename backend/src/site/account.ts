// The account's own settings: the profile photo (a JPEG the page has
// already cropped, kept in the public bucket "avatars" under the user's
// folder), when the password last changed, the privacy switches of the
// public profile, and deleting the account with everything it owns.
import { randomUUID } from "node:crypto";
import type { Router } from "../http/router.js";
import { HttpError, readBody, sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import { deleteUser } from "../auth/admin.js";
import { MalformedMultipart, multipartBoundary, MultipartReader } from "../storage/multipart.js";
import { fail, readObject, requireUser } from "./http.js";
import { putObject, removeObjects } from "./objects.js";

// The photo as the page sends it is a 500 by 500 JPEG, far below this.
export const AVATAR_MAX_BYTES = 5 * 1024 * 1024;
export const PRIVACY_COLUMNS = ["is_public", "show_top_tracks", "show_top_playlists", "show_hours"] as const;
type PrivacyColumn = (typeof PRIVACY_COLUMNS)[number];

const isJpeg = (b: Buffer) => b.length > 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;

// The file part named `field` of a multipart body, or undefined.
async function filePart(body: Buffer, boundary: string, field: string): Promise<Buffer | undefined> {
  const chunks: Buffer[] = [];
  let wanted = false;
  const reader = new MultipartReader(boundary, {
    field: () => {},
    fileStart: async (part) => {
      wanted = part.field === field;
    },
    fileData: async (chunk) => {
      if (wanted) chunks.push(chunk);
    },
  });
  try {
    await reader.write(body);
    reader.end();
  } catch (e) {
    if (e instanceof MalformedMultipart) return undefined;
    throw e;
  }
  return wanted ? Buffer.concat(chunks) : undefined;
}

const iso = (d: Date | string | null) => (d === null ? null : new Date(d).toISOString());

export function registerAccountRoutes(router: Router, services: Services): void {
  router.add("POST", "/api/profile/avatar", async (req, res) => {
    const user = await requireUser(services, req);
    const boundary = multipartBoundary(req.headers["content-type"]);
    if (!boundary) throw fail(400, "Send the photo as a form with the field \"avatar\".", "invalid_form");
    const body = await readBody(req, AVATAR_MAX_BYTES + 64 * 1024, { error: "Image is too large (max 5 MB).", code: "too_large" });
    const photo = await filePart(body, boundary, "avatar");
    if (!photo || photo.length === 0) throw fail(400, "Choose a photo to upload.", "no_file");
    if (photo.length > AVATAR_MAX_BYTES) throw fail(413, "Image is too large (max 5 MB).", "too_large");
    if (!isJpeg(photo)) throw fail(400, "The photo must be a JPEG image.", "not_jpeg");
    const name = `${user.id}/${randomUUID()}.jpg`;
    await services.db.asOwner(async (tx) => {
      const old = (await tx.query<{ avatar_path: string | null }>(`select avatar_path from public.profiles where id = $1 for update`, [user.id])).rows[0];
      if (!old) throw fail(404, "Your profile could not be found.", "no_profile");
      await putObject(tx, services, "avatars", name, photo, "image/jpeg", user.id);
      await tx.query(`update public.profiles set avatar_path = $2, updated_at = $3 where id = $1`, [user.id, name, new Date(services.clock.now())]);
      if (old.avatar_path && old.avatar_path !== name) await removeObjects(tx, services, "avatars", [old.avatar_path]);
    });
    sendJson(res, 200, { avatar_path: name });
  });

  router.add("DELETE", "/api/profile/avatar", async (req, res) => {
    const user = await requireUser(services, req);
    await services.db.asOwner(async (tx) => {
      const old = (await tx.query<{ avatar_path: string | null }>(`select avatar_path from public.profiles where id = $1 for update`, [user.id])).rows[0];
      await tx.query(`update public.profiles set avatar_path = null, updated_at = $2 where id = $1`, [user.id, new Date(services.clock.now())]);
      if (old?.avatar_path) await removeObjects(tx, services, "avatars", [old.avatar_path]);
    });
    sendJson(res, 200, { avatar_path: null });
  });

  router.add("POST", "/api/profile/password-changed-at", async (req, res) => {
    const user = await requireUser(services, req);
    const at = new Date(services.clock.now());
    const r = await services.db.asOwner((tx) =>
      tx.query<{ password_changed_at: Date }>(`update public.profiles set password_changed_at = $2, updated_at = $2 where id = $1 returning password_changed_at`, [
        user.id,
        at,
      ]),
    );
    if (r.rows.length === 0) throw fail(404, "Your profile could not be found.", "no_profile");
    sendJson(res, 200, { password_changed_at: iso(r.rows[0].password_changed_at) });
  });

  router.add("POST", "/api/profile/privacy", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const column = body.column;
    if (typeof column !== "string" || !(PRIVACY_COLUMNS as readonly string[]).includes(column)) {
      throw fail(400, "Unknown privacy setting.", "invalid_column");
    }
    if (typeof body.value !== "boolean") throw fail(400, "\"value\" must be true or false.", "invalid_value");
    const r = await services.db.asOwner((tx) =>
      tx.query<Record<PrivacyColumn, boolean>>(
        // The column is one of the four names above, never the caller's text.
        `update public.profiles set ${column as PrivacyColumn} = $2, updated_at = $3 where id = $1
         returning is_public, show_top_tracks, show_top_playlists, show_hours`,
        [user.id, body.value, new Date(services.clock.now())],
      ),
    );
    if (r.rows.length === 0) throw fail(404, "Your profile could not be found.", "no_profile");
    sendJson(res, 200, r.rows[0]);
  });

  // The account, its sessions and every row hanging off it go; so do its
  // objects in the buckets (its folders).
  router.add("DELETE", "/api/settings/delete-account", async (req, res) => {
    const user = await requireUser(services, req);
    const objects = await services.db.asOwner(async (tx) => {
      const r = await tx.query<{ bucket_id: string; name: string }>(
        `select bucket_id, name from storage.objects where bucket_id in ('tracks', 'covers', 'avatars') and starts_with(name, $1)`,
        [`${user.id}/`],
      );
      return r.rows;
    });
    if (!(await deleteUser(services, user.id))) throw new HttpError(404, { error: "This account no longer exists.", code: "not_found" });
    await services.db.asOwner(async (tx) => {
      for (const bucket of ["tracks", "covers", "avatars"]) {
        await removeObjects(tx, services, bucket, objects.filter((o) => o.bucket_id === bucket).map((o) => o.name));
      }
    });
    sendJson(res, 200, { deleted: true });
  });
}
