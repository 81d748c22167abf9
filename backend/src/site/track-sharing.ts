// Sharing an encrypted track: its one encrypted link (title and artist
// only; visitors ask and the owner approves each), and the people it is
// shared with by username. A person invited here accepts the share; then
// the owner's device wraps the track's key for them (a key grant).
//
// Only the track's owner sees and changes any of it; anyone else gets 404.
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { fail, readObject, requireUser, UUID } from "./http.js";
import { faceColumns, faceOf, nameOf } from "./faces.js";
import { USERNAME } from "./profile.js";
import { EXPIRIES, newToken } from "./sharing.js";

const PIN = /^[0-9]{4}$/;

const noTrack = () => fail(404, "Couldn't find this track.", "not_found");
const noLink = () => fail(404, "This track has no encrypted link.", "not_found");
const noUser = () => fail(404, "No Sonvex user has that username.", "no_such_user");

export type PersonSource = "invited" | "ready" | "needs_key" | "pending";

// Where a person stands: invited until they accept; then they need a key
// of their own; then they wait for the owner's device to wrap the track's
// key for that key; then they can listen.
export function personSource(p: { status: string; has_key: boolean; has_grant: boolean }): PersonSource {
  if (p.status === "pending") return "invited";
  if (!p.has_key) return "needs_key";
  return p.has_grant ? "ready" : "pending";
}

interface LinkRow {
  token: string;
  allow_download: boolean;
  access_code: string | null;
  expires_at: Date | null;
  view_count: number;
}

function settingsOf(body: Record<string, unknown>, at: Date): { allowDownload: boolean; pin: string | null; expiresAt?: Date | null } {
  if (typeof body.allow_download !== "boolean") throw fail(400, '"allow_download" must be true or false.', "invalid_request");
  const pin = body.pin;
  if (pin !== null && pin !== undefined && (typeof pin !== "string" || !PIN.test(pin))) throw fail(400, "PIN must be 4 digits.", "invalid_pin");
  const out: { allowDownload: boolean; pin: string | null; expiresAt?: Date | null } = { allowDownload: body.allow_download, pin: (pin as string | null | undefined) ?? null };
  if (body.expires_in !== undefined) {
    if (body.expires_in === "never") out.expiresAt = null;
    else if (typeof body.expires_in === "string" && Object.hasOwn(EXPIRIES, body.expires_in)) out.expiresAt = new Date(at.getTime() + EXPIRIES[body.expires_in]);
    else throw fail(400, "Choose when the link expires.", "invalid_expires_in");
  }
  return out;
}

export function registerTrackSharingRoutes(router: Router, services: Services, opts: { origin: string }): void {
  const now = () => new Date(services.clock.now());
  const avatarUrl = (path: string | null) => (path ? `${services.config.url}/storage/v1/object/public/avatars/${path}` : "");
  const linkAnswer = (r: LinkRow) => ({
    url: `${opts.origin}/share/${r.token}`,
    allow_download: r.allow_download,
    pin: r.access_code,
    expires_at: r.expires_at === null ? null : new Date(r.expires_at).toISOString(),
    view_count: r.view_count,
  });

  const ownEncryptedTrack = async (tx: Tx, userId: string, trackId: string) => {
    if (!UUID.test(trackId)) throw noTrack();
    const r = await tx.query<{ id: string; title: string | null; encrypted: boolean }>(
      `select id, title, (encryption_version is not null or storage_path like '%.svxe') as encrypted from public.tracks where id = $1 and user_id = $2`,
      [trackId, userId],
    );
    const t = r.rows[0];
    if (!t) throw noTrack();
    if (!t.encrypted) throw fail(400, "This track isn't encrypted. Share a web link instead.", "not_encrypted");
    return t;
  };

  const linkOf = async (tx: Tx, trackId: string): Promise<LinkRow | null> =>
    (
      await tx.query<LinkRow>(
        `select token, allow_download, access_code, expires_at, view_count from public.track_share_links where track_id = $1 and encrypted_link`,
        [trackId],
      )
    ).rows[0] ?? null;

  // -> {share: link or null, people}
  router.add("GET", "/api/tracks/:id/link", async (req, res) => {
    const user = await requireUser(services, req);
    const answer = await services.db.asOwner(async (tx) => {
      const track = await ownEncryptedTrack(tx, user.id, req.params.id);
      const link = await linkOf(tx, track.id);
      const people = await tx.query<{
        user_id: string;
        username: string | null;
        display_name: string | null;
        avatar_path: string | null;
        status: string;
        has_key: boolean;
        has_grant: boolean;
      }>(
        `select s.recipient_user_id as user_id, ${faceColumns("p")}, s.status,
                k.key_id is not null as has_key,
                exists (select 1 from public.track_key_grants g join public.tracks t on t.id = g.track_id
                        where g.track_id = s.track_id and g.recipient_user_id = s.recipient_user_id
                          and g.file_id = t.file_id and g.recipient_key_id = k.key_id) as has_grant
         from public.track_user_shares s
         left join public.profiles p on p.id = s.recipient_user_id
         left join public.user_keys k on k.user_id = s.recipient_user_id
         where s.track_id = $1 and s.status in ('pending', 'accepted')
         order by s.created_at, s.recipient_user_id`,
        [track.id],
      );
      return {
        share: link ? linkAnswer(link) : null,
        people: people.rows.map((p) => ({
          user_id: p.user_id,
          username: p.username ?? "",
          display_name: p.display_name ?? "",
          avatar_url: avatarUrl(p.avatar_path),
          source: personSource(p),
        })),
      };
    });
    sendJson(res, 200, answer);
  });

  // {allow_download, pin, expires_in?} -> {share}; 409 when there is one.
  router.add("POST", "/api/tracks/:id/link", async (req, res) => {
    const user = await requireUser(services, req);
    const at = now();
    const s = settingsOf(await readObject(req), at);
    const share = await services.db.asOwner(async (tx) => {
      const track = await ownEncryptedTrack(tx, user.id, req.params.id);
      if (await linkOf(tx, track.id)) throw fail(409, "This track has an encrypted link already.", "exists");
      const r = await tx.query<LinkRow>(
        `insert into public.track_share_links (track_id, owner_user_id, token, access_code, allow_download, is_private, allow_feedback,
           expires_at, created_at, encrypted_link)
         values ($1, $2, $3, $4, $5, true, false, $6, $7, true)
         returning token, allow_download, access_code, expires_at, view_count`,
        [track.id, user.id, newToken(), s.pin, s.allowDownload, s.expiresAt ?? null, at],
      );
      return linkAnswer(r.rows[0]);
    });
    sendJson(res, 201, { share });
  });

  // The same settings; without expires_in the expiry stays.
  router.add("PATCH", "/api/tracks/:id/link", async (req, res) => {
    const user = await requireUser(services, req);
    const s = settingsOf(await readObject(req), now());
    const share = await services.db.asOwner(async (tx) => {
      const track = await ownEncryptedTrack(tx, user.id, req.params.id);
      const r = await tx.query<LinkRow>(
        `update public.track_share_links set allow_download = $2, access_code = $3,
           expires_at = case when $4::boolean then $5::timestamptz else expires_at end
         where track_id = $1 and encrypted_link
         returning token, allow_download, access_code, expires_at, view_count`,
        [track.id, s.allowDownload, s.pin, s.expiresAt !== undefined, s.expiresAt ?? null],
      );
      if (!r.rows[0]) throw noLink();
      return linkAnswer(r.rows[0]);
    });
    sendJson(res, 200, { share });
  });

  // A new address: the old one stops opening at once; people approved
  // through it keep their access.
  router.add("POST", "/api/tracks/:id/link/regenerate", async (req, res) => {
    const user = await requireUser(services, req);
    const share = await services.db.asOwner(async (tx) => {
      const track = await ownEncryptedTrack(tx, user.id, req.params.id);
      const r = await tx.query<LinkRow>(
        `update public.track_share_links set token = $2, view_count = 0 where track_id = $1 and encrypted_link
         returning token, allow_download, access_code, expires_at, view_count`,
        [track.id, newToken()],
      );
      if (!r.rows[0]) throw noLink();
      return linkAnswer(r.rows[0]);
    });
    sendJson(res, 200, { share });
  });

  router.add("DELETE", "/api/tracks/:id/link", async (req, res) => {
    const user = await requireUser(services, req);
    await services.db.asOwner(async (tx) => {
      const track = await ownEncryptedTrack(tx, user.id, req.params.id);
      const r = await tx.query(`delete from public.track_share_links where track_id = $1 and encrypted_link returning id`, [track.id]);
      if (r.rows.length === 0) throw noLink();
    });
    sendJson(res, 200, { deleted: true });
  });

  // {username}: invites that user, who is notified and accepts first.
  router.add("POST", "/api/tracks/:id/people", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const username = typeof body.username === "string" ? body.username.trim().replace(/^@/, "") : "";
    if (!USERNAME.test(username)) throw noUser();
    const at = now();
    const person = await services.db.asOwner(async (tx) => {
      const track = await ownEncryptedTrack(tx, user.id, req.params.id);
      const found = await tx.query<{ id: string; username: string }>(
        `select p.id, p.username from public.profiles p join auth.users u on u.id = p.id where lower(p.username) = lower($1) and u.deleted_at is null`,
        [username],
      );
      const who = found.rows[0];
      if (!who) throw noUser();
      if (who.id === user.id) throw fail(400, "That's you — it's your track.", "own_track");
      const share = await tx.query<{ id: string }>(
        `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status, created_at)
         values ($1, $2, $3, 'pending', $4)
         on conflict (track_id, recipient_user_id) do update set status = 'pending', created_at = $4, responded_at = null
           where public.track_user_shares.status = 'declined'
         returning id`,
        [track.id, user.id, who.id, at],
      );
      if (!share.rows[0]) throw fail(409, `This track is already shared with @${who.username}.`, "already_shared");
      const ownerName = nameOf(await faceOf(tx, user.id));
      await tx.query(
        `insert into public.notifications (user_id, type, title, body, metadata, created_at) values ($1, 'track_shared', $2, $3, $4::jsonb, $5)`,
        [
          who.id,
          `${ownerName} shared a track with you`,
          `"${track.title || "Untitled"}" stays end-to-end encrypted and plays in the Sonvex app.`,
          JSON.stringify({ track_share_id: share.rows[0].id, track_id: track.id, encrypted: true, object_type: "track" }),
          at,
        ],
      );
      return { user_id: who.id, username: who.username, source: "invited" as const };
    });
    sendJson(res, 201, { person });
  });

  // Removes the person and the key wrapped for them.
  router.add("DELETE", "/api/tracks/:id/people/:userId", async (req, res) => {
    const user = await requireUser(services, req);
    await services.db.asOwner(async (tx) => {
      const track = await ownEncryptedTrack(tx, user.id, req.params.id);
      const other = req.params.userId;
      const gone = () => fail(404, "This person has no access to the track.", "not_found");
      if (!UUID.test(other)) throw gone();
      const r = await tx.query(`delete from public.track_user_shares where track_id = $1 and recipient_user_id = $2 returning id`, [track.id, other]);
      if (r.rows.length === 0) throw gone();
      await tx.query(`delete from public.track_key_grants where track_id = $1 and recipient_user_id = $2`, [track.id, other]);
    });
    sendJson(res, 200, { removed: true });
  });
}
