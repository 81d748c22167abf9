// Share links and invitations: a track's web share links (each with its
// label, expiry, PIN, privacy, feedback and download settings and optional
// lists of allowed addresses and usernames) and their e-mail invitations;
// a playlist's one link, and the people a playlist is shared with.
//
// Only a track's owner makes and sees its links; only a playlist's owner
// manages its link and people. Anything else answers 404, as if it did not
// exist.
import { randomBytes } from "node:crypto";
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { fail, readObject, requestKeyOf, requireUser, UUID } from "./http.js";
import { faceColumns, faceOf, nameOf } from "./faces.js";
import { USERNAME } from "./profile.js";

const HOUR_MS = 3_600_000;
export const EXPIRIES: Record<string, number> = { "24h": 24 * HOUR_MS, "7d": 7 * 24 * HOUR_MS, "30d": 30 * 24 * HOUR_MS };
const LABEL_MAX = 100;
const LIST_MAX = 100;
const INVITES_MAX = 50;
const EMAIL = /^[^\s@,]+@[^\s@,]+$/;
const PIN = /^[0-9]{4}$/;

export const newToken = () => randomBytes(24).toString("base64url");

const noTrack = () => fail(404, "Couldn't find this track.", "not_found");
const noLink = () => fail(404, "This link doesn't exist or was already revoked.", "not_found");
const noPlaylist = () => fail(404, "Couldn't find this playlist.", "not_found");

function flag(body: Record<string, unknown>, key: string): boolean {
  const v = body[key];
  if (typeof v !== "boolean") throw fail(400, `"${key}" must be true or false.`, "invalid_request");
  return v;
}

function pinOf(value: unknown, key: string): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value !== "string" || !PIN.test(value)) throw fail(400, "PIN must be 4 digits.", `invalid_${key}`);
  return value;
}

function textList(value: unknown, key: string, check: (s: string) => boolean, message: string): string[] | null {
  if (value === null || value === undefined) return null;
  if (!Array.isArray(value) || value.length > LIST_MAX || !value.every((v) => typeof v === "string")) {
    throw fail(400, message, `invalid_${key}`);
  }
  const list = [...new Set((value as string[]).map((v) => v.trim().toLowerCase()).filter((v) => v !== ""))];
  if (!list.every(check)) throw fail(400, message, `invalid_${key}`);
  return list.length > 0 ? list : null;
}

const iso = (d: Date | string | null) => (d === null ? null : new Date(d).toISOString());

interface LinkRow {
  id: string;
  token: string;
  label: string | null;
  expires_at: Date | null;
  view_count: number;
  download_count: number;
  access_code: string | null;
  allow_download: boolean;
  username_whitelist: string[] | null;
}

const linkAnswer = (r: LinkRow) => ({
  id: r.id,
  token: r.token,
  label: r.label,
  expires_at: iso(r.expires_at),
  view_count: r.view_count,
  download_count: r.download_count,
  access_code: r.access_code,
  allow_download: r.allow_download,
  username_whitelist: r.username_whitelist,
});

// The accounts that go by `usernames` now (names in lower case); a name
// that no account has is refused, so that a link is never limited to a
// name that someone might take later.
async function accountsNamed(tx: Tx, usernames: string[]): Promise<string[]> {
  const r = await tx.query<{ id: string; name: string }>(
    `select p.id, lower(p.username) as name from public.profiles p join auth.users u on u.id = p.id
     where lower(p.username) = any ($1::text[]) and u.deleted_at is null`,
    [usernames],
  );
  const byName = new Map(r.rows.map((p) => [p.name, p.id]));
  const unknown = usernames.filter((n) => !byName.has(n));
  if (unknown.length > 0) {
    throw fail(400, `No Sonvex user has the username ${unknown.map((n) => `@${n}`).join(", ")}.`, "no_such_user");
  }
  return [...new Set(usernames.map((n) => byName.get(n)!))];
}

interface PlaylistLinkRow {
  token: string;
  allow_download: boolean;
  is_public: boolean;
  pin: string | null;
  view_count: number;
}

export interface SharingOptions {
  // The product web site's origin, where the links open.
  origin: string;
}

export function registerSharingRoutes(router: Router, services: Services, opts: SharingOptions): void {
  const now = () => new Date(services.clock.now());
  const playlistAnswer = (r: PlaylistLinkRow) => ({
    url: `${opts.origin}/playlist-share/${r.token}`,
    allow_download: r.allow_download,
    is_public: r.is_public,
    pin: r.pin,
    view_count: r.view_count,
  });
  const avatarUrl = (path: string | null) => (path ? `${services.config.url}/storage/v1/object/public/avatars/${path}` : null);

  const ownTrack = async (tx: Tx, userId: string, trackId: unknown) => {
    if (typeof trackId !== "string" || !UUID.test(trackId)) throw noTrack();
    const r = await tx.query<{ id: string; encrypted: boolean; web_storage_path: string | null }>(
      `select id, (encryption_version is not null or storage_path like '%.svxe') as encrypted, web_storage_path
       from public.tracks where id = $1 and user_id = $2`,
      [trackId, userId],
    );
    if (r.rows.length === 0) throw noTrack();
    return r.rows[0];
  };

  const ownLink = async (tx: Tx, userId: string, shareId: unknown) => {
    if (typeof shareId !== "string" || !UUID.test(shareId)) throw noLink();
    const r = await tx.query<{ id: string; token: string; title: string | null }>(
      `select l.id, l.token, t.title from public.track_share_links l join public.tracks t on t.id = l.track_id
       where l.id = $1 and l.owner_user_id = $2`,
      [shareId, userId],
    );
    if (r.rows.length === 0) throw noLink();
    return r.rows[0];
  };

  const ownPlaylist = async (tx: Tx, userId: string, playlistId: unknown) => {
    if (typeof playlistId !== "string" || !UUID.test(playlistId)) throw noPlaylist();
    const r = await tx.query<{ id: string; name: string }>(`select id, name from public.playlists where id = $1 and user_id = $2`, [
      playlistId,
      userId,
    ]);
    if (r.rows.length === 0) throw noPlaylist();
    return r.rows[0];
  };

  const playlistLink = async (tx: Tx, playlistId: string): Promise<PlaylistLinkRow | null> =>
    (
      await tx.query<PlaylistLinkRow>(
        `select token, allow_download, is_public, pin, view_count from public.playlist_share_links where playlist_id = $1`,
        [playlistId],
      )
    ).rows[0] ?? null;

  // ---- track links ----

  // {expires_in, access_code, label, whitelist, username_whitelist,
  //  allow_download, is_private, track_id, allow_feedback}
  //   -> {share_url, token, share_id}
  router.add("POST", "/api/shares", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const expiresIn = body.expires_in;
    if (expiresIn !== null && expiresIn !== undefined && (typeof expiresIn !== "string" || !Object.hasOwn(EXPIRIES, expiresIn))) {
      throw fail(400, "Choose when the link expires.", "invalid_expires_in");
    }
    const accessCode = pinOf(body.access_code, "access_code");
    let label: string | null = null;
    if (body.label !== null && body.label !== undefined) {
      if (typeof body.label !== "string" || body.label.length > LABEL_MAX) throw fail(400, "Labels are at most 100 characters.", "invalid_label");
      label = body.label.trim() === "" ? null : body.label.trim();
    }
    const whitelist = textList(body.whitelist, "whitelist", (e) => EMAIL.test(e) && e.length <= 254, "Enter valid e-mail addresses.");
    const usernames = textList(body.username_whitelist, "username_whitelist", (u) => USERNAME.test(u), "Usernames are 3 to 20 letters, numbers or underscores.");
    const allowDownload = flag(body, "allow_download");
    const isPrivate = flag(body, "is_private");
    const allowFeedback = flag(body, "allow_feedback");
    const at = now();
    const expiresAt = typeof expiresIn === "string" ? new Date(at.getTime() + EXPIRIES[expiresIn]) : null;

    const key = requestKeyOf(body);
    const made = await services.db.asOwner(async (tx) => {
      const track = await ownTrack(tx, user.id, body.track_id);
      if (track.encrypted && !track.web_storage_path) {
        throw fail(400, "Switch on web playback for this encrypted track before sharing a web link.", "encrypted");
      }
      const people = usernames === null ? null : await accountsNamed(tx, usernames);
      const r = await tx.query<{ id: string; token: string }>(
        `insert into public.track_share_links (track_id, owner_user_id, token, label, access_code, whitelist, allowed_user_ids,
           allow_download, is_private, allow_feedback, expires_at, created_at, request_key)
         values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)
         on conflict (owner_user_id, request_key) where request_key is not null do nothing returning id, token`,
        [track.id, user.id, newToken(), label, accessCode, whitelist, people, allowDownload, isPrivate, allowFeedback, expiresAt, at, key],
      );
      if (r.rows[0]) return { ...r.rows[0], created: true };
      // A retry of an attempt that made its link already.
      const earlier = await tx.query<{ id: string; token: string }>(
        `select id, token from public.track_share_links where owner_user_id = $1 and request_key = $2`,
        [user.id, key],
      );
      return { ...earlier.rows[0], created: false };
    });
    sendJson(res, made.created ? 201 : 200, { share_url: `${opts.origin}/share/${made.token}`, token: made.token, share_id: made.id });
  });

  // ?track_id=<id> -> {shares}: the links of an own track, newest first,
  // with the current usernames of the people a link is limited to.
  router.add("GET", "/api/shares", async (req, res) => {
    const user = await requireUser(services, req);
    const shares = await services.db.asOwner(async (tx) => {
      const track = await ownTrack(tx, user.id, req.url.searchParams.get("track_id"));
      const r = await tx.query<LinkRow>(
        `select l.id, l.token, l.label, l.expires_at, l.view_count, l.download_count, l.access_code, l.allow_download,
                case when l.allowed_user_ids is not null then
                  array(select p.username from public.profiles p
                        where p.id = any (l.allowed_user_ids) and p.username is not null order by lower(p.username))
                end as username_whitelist
         from public.track_share_links l where l.track_id = $1 and not l.encrypted_link order by l.created_at desc, l.id`,
        [track.id],
      );
      return r.rows.map(linkAnswer);
    });
    sendJson(res, 200, { shares });
  });

  // Revokes a link: it stops opening at once.
  router.add("DELETE", "/api/shares/:token", async (req, res) => {
    const user = await requireUser(services, req);
    const gone = await services.db.asOwner(
      async (tx) =>
        (await tx.query(`delete from public.track_share_links where token = $1 and owner_user_id = $2 returning id`, [req.params.token, user.id]))
          .rows.length,
    );
    if (gone === 0) throw noLink();
    sendJson(res, 200, { revoked: true });
  });

  // ?share_id=<id> -> {invites}
  router.add("GET", "/api/invites", async (req, res) => {
    const user = await requireUser(services, req);
    const invites = await services.db.asOwner(async (tx) => {
      const link = await ownLink(tx, user.id, req.url.searchParams.get("share_id"));
      const r = await tx.query<{ id: string; email: string; opened_at: Date | null }>(
        `select id, email, opened_at from public.track_share_invites where share_id = $1 order by created_at, email`,
        [link.id],
      );
      return r.rows.map((i) => ({ id: i.id, email: i.email, opened_at: iso(i.opened_at) }));
    });
    sendJson(res, 200, { invites });
  });

  // {share_id, emails} -> {invites (the new ones), emailSent}: each new
  // address gets a mail with the link; one invited before is not again.
  router.add("POST", "/api/invites", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const emails = textList(body.emails, "emails", (e) => EMAIL.test(e) && e.length <= 254, "Enter valid e-mail addresses.");
    if (!emails) throw fail(400, "Enter at least one e-mail address.", "invalid_emails");
    if (emails.length > INVITES_MAX) throw fail(400, `Invite at most ${INVITES_MAX} people at once.`, "invalid_emails");
    const at = now();
    const { link, invites } = await services.db.asOwner(async (tx) => {
      const link = await ownLink(tx, user.id, body.share_id);
      const invites: { id: string; email: string; opened_at: null }[] = [];
      for (const email of emails) {
        const r = await tx.query<{ id: string }>(
          `insert into public.track_share_invites (share_id, email, created_at) values ($1, $2, $3)
           on conflict (share_id, email) do nothing returning id`,
          [link.id, email, at],
        );
        if (r.rows.length > 0) invites.push({ id: r.rows[0].id, email, opened_at: null });
      }
      return { link, invites };
    });
    const url = `${opts.origin}/share/${link.token}`;
    for (const invite of invites) {
      services.outbox.send(
        {
          to: invite.email,
          subject: `${user.email ?? "Someone"} shared "${link.title ?? "a track"}" with you`,
          text: `Listen on Sonvex: ${url}`,
          data: { link: url },
        },
        at,
      );
    }
    sendJson(res, 200, { invites, emailSent: invites.length > 0 });
  });

  // ---- a playlist's link and people ----

  router.add("GET", "/api/playlists/:id/sharing", async (req, res) => {
    const user = await requireUser(services, req);
    const answer = await services.db.asOwner(async (tx) => {
      const playlist = await ownPlaylist(tx, user.id, req.params.id);
      const link = await playlistLink(tx, playlist.id);
      const people = await tx.query<{ user_id: string; username: string | null; display_name: string | null; avatar_path: string | null; role: string | null }>(
        `select c.user_id, ${faceColumns("p")}, c.role
         from public.playlist_collaborators c left join public.profiles p on p.id = c.user_id
         where c.playlist_id = $1 order by c.created_at, c.user_id`,
        [playlist.id],
      );
      return {
        share: link ? playlistAnswer(link) : null,
        people: people.rows.map((p) => ({ user_id: p.user_id, username: p.username, display_name: p.display_name, avatar_url: avatarUrl(p.avatar_path), role: p.role })),
      };
    });
    sendJson(res, 200, answer);
  });

  const linkSettings = (body: Record<string, unknown>) => {
    const allowDownload = flag(body, "allow_download");
    const isPublic = flag(body, "is_public");
    const pin = pinOf(body.pin, "pin");
    if (isPublic && pin !== null) throw fail(400, "A public link can't have a PIN.", "invalid_pin");
    return { allowDownload, isPublic, pin };
  };

  // {playlist_id, allow_download, is_public, pin} -> {share}; 409 when the
  // playlist has a link already.
  router.add("POST", "/api/playlist-shares", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const s = linkSettings(body);
    const at = now();
    const share = await services.db.asOwner(async (tx) => {
      const playlist = await ownPlaylist(tx, user.id, body.playlist_id);
      if (await playlistLink(tx, playlist.id)) throw fail(409, "This playlist has a link already.", "exists");
      const r = await tx.query<PlaylistLinkRow>(
        `insert into public.playlist_share_links (playlist_id, token, allow_download, is_public, pin, created_at, updated_at)
         values ($1, $2, $3, $4, $5, $6, $6) returning token, allow_download, is_public, pin, view_count`,
        [playlist.id, newToken(), s.allowDownload, s.isPublic, s.pin, at],
      );
      return playlistAnswer(r.rows[0]);
    });
    sendJson(res, 201, { share });
  });

  router.add("PATCH", "/api/playlists/:id/link", async (req, res) => {
    const user = await requireUser(services, req);
    const s = linkSettings(await readObject(req));
    const share = await services.db.asOwner(async (tx) => {
      const playlist = await ownPlaylist(tx, user.id, req.params.id);
      const r = await tx.query<PlaylistLinkRow>(
        `update public.playlist_share_links set allow_download = $2, is_public = $3, pin = $4, updated_at = $5
         where playlist_id = $1 returning token, allow_download, is_public, pin, view_count`,
        [playlist.id, s.allowDownload, s.isPublic, s.pin, now()],
      );
      if (r.rows.length === 0) throw noLink();
      // A link made private ends what only its being public gave: the
      // records of its public listeners (their saved copies are theirs).
      if (!s.isPublic) await tx.query(`delete from public.link_access_requests where playlist_id = $1 and through_public`, [playlist.id]);
      return playlistAnswer(r.rows[0]);
    });
    sendJson(res, 200, { share });
  });

  // A new token: the old address stops opening at once.
  router.add("POST", "/api/playlists/:id/link/regenerate", async (req, res) => {
    const user = await requireUser(services, req);
    const share = await services.db.asOwner(async (tx) => {
      const playlist = await ownPlaylist(tx, user.id, req.params.id);
      const r = await tx.query<PlaylistLinkRow>(
        `update public.playlist_share_links set token = $2, view_count = 0, updated_at = $3
         where playlist_id = $1 returning token, allow_download, is_public, pin, view_count`,
        [playlist.id, newToken(), now()],
      );
      if (r.rows.length === 0) throw noLink();
      // Everything asked or granted through the old address goes with it.
      await tx.query(`delete from public.link_access_requests where playlist_id = $1`, [playlist.id]);
      return playlistAnswer(r.rows[0]);
    });
    sendJson(res, 200, { share });
  });

  router.add("DELETE", "/api/playlists/:id/link", async (req, res) => {
    const user = await requireUser(services, req);
    await services.db.asOwner(async (tx) => {
      const playlist = await ownPlaylist(tx, user.id, req.params.id);
      const r = await tx.query(`delete from public.playlist_share_links where playlist_id = $1 returning playlist_id`, [playlist.id]);
      if (r.rows.length === 0) throw noLink();
    });
    sendJson(res, 200, { deleted: true });
  });

  // {username}: shares the playlist with that user (to listen and save),
  // who is notified.
  router.add("POST", "/api/playlists/:id/collaborators", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const username = typeof body.username === "string" ? body.username.trim().replace(/^@/, "") : "";
    if (!USERNAME.test(username)) throw fail(404, "No Sonvex user has that username.", "no_such_user");
    const at = now();
    const person = await services.db.asOwner(async (tx) => {
      const playlist = await ownPlaylist(tx, user.id, req.params.id);
      const found = await tx.query<{ id: string; username: string; display_name: string | null; avatar_path: string | null }>(
        `select p.id, ${faceColumns("p")} from public.profiles p join auth.users u on u.id = p.id
         where lower(p.username) = lower($1) and u.deleted_at is null`,
        [username],
      );
      const who = found.rows[0];
      if (!who) throw fail(404, "No Sonvex user has that username.", "no_such_user");
      if (who.id === user.id) throw fail(400, "That's you — you own this playlist.", "own_playlist");
      const added = await tx.query<{ role: string | null }>(
        `insert into public.playlist_collaborators (playlist_id, user_id, role, created_at) values ($1, $2, 'viewer', $3)
         on conflict (playlist_id, user_id) do nothing returning role`,
        [playlist.id, who.id, at],
      );
      if (added.rows.length === 0) throw fail(409, `This playlist is already shared with @${who.username}.`, "already_shared");
      const ownerName = nameOf(await faceOf(tx, user.id));
      await tx.query(
        `insert into public.notifications (user_id, type, title, body, metadata, created_at)
         values ($1, 'playlist_shared', $2, $3, $4::jsonb, $5)`,
        [who.id, `${ownerName} shared a playlist with you`, playlist.name, JSON.stringify({ playlist_id: playlist.id, object_type: "playlist" }), at],
      );
      return { user_id: who.id, username: who.username, display_name: who.display_name, avatar_url: avatarUrl(who.avatar_path), role: added.rows[0].role };
    });
    sendJson(res, 201, { person });
  });

  router.add("DELETE", "/api/playlists/:id/people/:userId", async (req, res) => {
    const user = await requireUser(services, req);
    const other = req.params.userId;
    await services.db.asOwner(async (tx) => {
      const playlist = await ownPlaylist(tx, user.id, req.params.id);
      if (!UUID.test(other)) throw fail(404, "This person has no access to the playlist.", "not_found");
      const r = await tx.query(`delete from public.playlist_collaborators where playlist_id = $1 and user_id = $2 returning id`, [playlist.id, other]);
      if (r.rows.length === 0) throw fail(404, "This person has no access to the playlist.", "not_found");
    });
    sendJson(res, 200, { removed: true });
  });
}
