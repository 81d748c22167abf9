// Usernames and the profile: finding an account's address by its username
// for the sign-in form, checking whether a username is free, and setting
// the username, display name and bio.
//
// A username is 3 to 20 letters, digits and underscores, unique without
// regard to case. The first one is free to choose; after that it may change
// once every 30 days.
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import { fail, readObject, requireUser } from "./http.js";

export const USERNAME = /^[A-Za-z0-9_]{3,20}$/;
export const USERNAME_CHANGE_DAYS = 30;
const DAY_MS = 86_400_000;
const DISPLAY_NAME_MAX = 50;
const BIO_MAX = 200;

const noAccount = () => fail(404, "No account found with that username.", "not_found");

export function registerProfileRoutes(router: Router, services: Services): void {
  // Before sign-in: {username} -> {email}.
  router.add("POST", "/api/username/lookup", async (req, res) => {
    const body = await readObject(req);
    if (typeof body.username !== "string") throw fail(400, "Enter a username.", "invalid_username");
    const username = body.username.trim().replace(/^@/, "");
    if (!USERNAME.test(username)) throw noAccount();
    const rows = await services.db.asOwner(async (tx) =>
      (
        await tx.query<{ email: string | null }>(
          `select u.email from public.profiles p join auth.users u on u.id = p.id
           where lower(p.username) = lower($1) and u.deleted_at is null`,
          [username],
        )
      ).rows,
    );
    if (rows.length === 0 || !rows[0].email) throw noAccount();
    sendJson(res, 200, { email: rows[0].email });
  });

  // ?u=<username> -> {available, reason?}; the caller's own name is
  // available to it.
  router.add("GET", "/api/username", async (req, res) => {
    const user = await requireUser(services, req);
    const u = req.url.searchParams.get("u");
    if (u === null) throw fail(400, "Enter a username.", "invalid_username");
    if (!USERNAME.test(u)) {
      sendJson(res, 200, { available: false, reason: "Letters, numbers and underscores only, 3 to 20 characters." });
      return;
    }
    const taken = await services.db.asOwner(
      async (tx) =>
        (await tx.query(`select 1 from public.profiles where lower(username) = lower($1) and id <> $2`, [u, user.id])).rows.length > 0,
    );
    sendJson(res, 200, taken ? { available: false, reason: "That username is taken." } : { available: true });
  });

  // {username, display_name?, bio?}: sets them, creating the profile when
  // it is missing. A member left out stays as it is; null clears it.
  router.add("POST", "/api/profile", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const username = body.username;
    if (typeof username !== "string" || !USERNAME.test(username)) {
      throw fail(400, "Usernames are 3 to 20 letters, numbers or underscores.", "invalid_username");
    }
    const displayName = optionalText(body, "display_name", DISPLAY_NAME_MAX, "Display names are at most 50 characters.");
    const bio = optionalText(body, "bio", BIO_MAX, "Bios are at most 200 characters.");
    const now = new Date(services.clock.now());

    const profile = await services.db.asOwner(async (tx) => {
      await tx.query(`insert into public.profiles (id, created_at, updated_at) values ($1, $2, $2) on conflict (id) do nothing`, [
        user.id,
        now,
      ]);
      const current = (
        await tx.query<{ username: string | null; username_changed_at: Date | null }>(
          `select username, username_changed_at from public.profiles where id = $1 for update`,
          [user.id],
        )
      ).rows[0];
      let changedAt = current.username_changed_at;
      if (current.username !== username) {
        const taken = await tx.query(`select 1 from public.profiles where lower(username) = lower($1) and id <> $2`, [username, user.id]);
        if (taken.rows.length > 0) throw fail(409, "That username is taken.", "username_taken");
        if (current.username !== null) {
          if (changedAt !== null) {
            const next = new Date(changedAt).getTime() + USERNAME_CHANGE_DAYS * DAY_MS;
            if (now.getTime() < next) {
              const days = Math.ceil((next - now.getTime()) / DAY_MS);
              throw fail(
                400,
                `You can change your username once every ${USERNAME_CHANGE_DAYS} days. Try again in ${days} day${days === 1 ? "" : "s"}.`,
                "username_change_too_soon",
              );
            }
          }
          changedAt = now;
        }
      }
      const r = await tx.query<ProfileAnswer>(
        `update public.profiles set username = $2, username_changed_at = $3,
           display_name = case when $4::boolean then $5 else display_name end,
           bio = case when $6::boolean then $7 else bio end,
           updated_at = $8
         where id = $1
         returning username, display_name, bio, username_changed_at`,
        [user.id, username, changedAt, displayName !== undefined, displayName ?? null, bio !== undefined, bio ?? null, now],
      );
      return r.rows[0];
    }).catch((e) => {
      // Another account took the name in the meantime.
      if ((e as { code?: string }).code === "23505") throw fail(409, "That username is taken.", "username_taken");
      throw e;
    });
    sendJson(res, 200, {
      profile: { ...profile, username_changed_at: profile.username_changed_at ? new Date(profile.username_changed_at).toISOString() : null },
    });
  });
}

interface ProfileAnswer {
  username: string;
  display_name: string | null;
  bio: string | null;
  username_changed_at: Date | null;
}

// undefined: not in the body (leave it); null: clear it; else the trimmed
// text (empty clears).
function optionalText(body: Record<string, unknown>, key: string, max: number, tooLong: string): string | null | undefined {
  if (!(key in body)) return undefined;
  const v = body[key];
  if (v === null) return null;
  if (typeof v !== "string") throw fail(400, tooLong, `invalid_${key}`);
  const t = v.trim();
  if ([...t].length > max) throw fail(400, tooLong, `invalid_${key}`);
  return t === "" ? null : t;
}
