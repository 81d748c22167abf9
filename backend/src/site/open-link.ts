// Opening a share link in the app: what a track's web link or a playlist's
// link shows, asking its owner for access (with the link's PIN, or waiting
// for the owner's answer), the owner's answer from the notifications, and
// saving what the link points to into the visitor's library. Also the
// owner's list of every link made (the shares page).
//
// Who may listen through a link: its owner; for a playlist its members;
// anyone when the link is public (a track link that is not private, has no
// PIN and lists no one, a playlist link marked public); a visitor whose
// e-mail address or account the track link lists; a visitor whose request
// was approved or who gave the right PIN.
import type { Router } from "../http/router.js";
import { HttpError, sendJson } from "../http/router.js";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { fail, optionalUser, readObject, requireUser, UUID, type SiteUser } from "./http.js";
import { faceOf, nameOf } from "./faces.js";
import { copyTrack, earlierCopy } from "./track-copy.js";
import { copyCover } from "./objects.js";
import { playlistCoverName } from "./playlists.js";

export type LinkKind = "share" | "playlist-share";

const KINDS: LinkKind[] = ["share", "playlist-share"];

// Wrong PINs of one visitor at one link: this many in a row are free; each
// further one makes the visitor wait twice as long as the one before, from
// a minute up to a day. Only the right PIN starts the count again.
export const FREE_PIN_TRIES = 5;
const FIRST_PIN_WAIT_MS = 60_000;
const LONGEST_PIN_WAIT_MS = 24 * 3_600_000;

// How long a visitor waits after `failures` wrong PINs in a row.
export function pinWaitMs(failures: number): number {
  if (failures < FREE_PIN_TRIES) return 0;
  return Math.min(LONGEST_PIN_WAIT_MS, FIRST_PIN_WAIT_MS * 2 ** (failures - FREE_PIN_TRIES));
}

// "1 minute", "12 minutes", "2 hours": a wait, rounded up.
export function waitText(ms: number): string {
  const minutes = Math.max(1, Math.ceil(ms / 60_000));
  if (minutes < 60) return minutes === 1 ? "1 minute" : `${minutes} minutes`;
  const hours = Math.ceil(ms / 3_600_000);
  return hours === 1 ? "1 hour" : `${hours} hours`;
}

const wrongPin = () => fail(403, "That PIN isn't right.", "wrong_pin");
const tooManyPins = (ms: number) =>
  new HttpError(
    429,
    { error: `Too many wrong PINs. Try again in ${waitText(ms)}.`, code: "too_many_attempts" },
    { "Retry-After": String(Math.ceil(ms / 1000)) },
  );

const noLink = () => fail(404, "This link doesn't exist or was revoked.", "not_found");
const expired = () => fail(410, "This link has expired.", "expired");
const askFirst = () => fail(403, "Ask the owner for access first.", "access_required");

interface TrackLink {
  kind: "share";
  id: string;
  token: string;
  owner: string;
  track_id: string;
  title: string | null;
  artist: string | null;
  cover_art_path: string | null;
  storage_path: string;
  web_storage_path: string | null;
  encrypted: boolean;
  is_private: boolean;
  access_code: string | null;
  whitelist: string[] | null;
  allowed_user_ids: string[] | null;
  expires_at: Date | null;
}

interface PlaylistLink {
  kind: "playlist-share";
  playlist_id: string;
  token: string;
  owner: string;
  name: string;
  cover_art_path: string | null;
  is_public: boolean;
  pin: string | null;
}

type Link = TrackLink | PlaylistLink;

// A track link limited to listed people (by e-mail address or account)
// is for them alone: open to anyone it is not, whatever its other settings.
const limited = (l: TrackLink) => l.whitelist !== null || l.allowed_user_ids !== null;

const pinOf = (l: Link) => (l.kind === "share" ? l.access_code : l.pin);
const isPrivate = (l: Link) => (l.kind === "share" ? l.is_private || limited(l) : !l.is_public);
const titleOf = (l: Link) => (l.kind === "share" ? l.title || "Untitled" : l.name || "Untitled playlist");

async function findLink(tx: Tx, kind: LinkKind, token: string, now: Date): Promise<Link> {
  if (kind === "share") {
    const r = await tx.query<Omit<TrackLink, "kind">>(
      `select l.id, l.token, l.owner_user_id as owner, l.track_id, t.title, t.artist, t.cover_art_path, t.storage_path,
              t.web_storage_path, (t.encryption_version is not null or t.storage_path like '%.svxe') as encrypted,
              l.is_private, l.access_code, l.whitelist, l.allowed_user_ids, l.expires_at
       from public.track_share_links l join public.tracks t on t.id = l.track_id where l.token = $1`,
      [token],
    );
    const link = r.rows[0];
    if (!link) throw noLink();
    if (link.expires_at !== null && new Date(link.expires_at).getTime() <= now.getTime()) throw expired();
    return { kind, ...link };
  }
  const r = await tx.query<Omit<PlaylistLink, "kind">>(
    `select l.playlist_id, l.token, p.user_id as owner, p.name, p.cover_art_path, l.is_public, l.pin
     from public.playlist_share_links l join public.playlists p on p.id = l.playlist_id where l.token = $1`,
    [token],
  );
  if (!r.rows[0]) throw noLink();
  return { kind, ...r.rows[0] };
}

interface RequestRow {
  id: string;
  status: "pending" | "approved" | "denied";
}

const requestKey = (l: Link) =>
  l.kind === "share" ? { column: "track_link_id", value: l.id } : { column: "playlist_id", value: l.playlist_id };

async function requestOf(tx: Tx, link: Link, userId: string): Promise<RequestRow | undefined> {
  const k = requestKey(link);
  return (
    await tx.query<RequestRow>(`select id, status from public.link_access_requests where ${k.column} = $1 and requester_user_id = $2`, [
      k.value,
      userId,
    ])
  ).rows[0];
}

// The visitor's count of wrong PINs at the link, its row locked until the
// transaction ends, so that the attempts of one visitor at one link are
// counted one after the other.
async function pinFailures(tx: Tx, link: Link, userId: string): Promise<{ failures: number; locked_until: Date | null }> {
  const k = requestKey(link);
  const r = await tx.query<{ failures: number; locked_until: Date | null }>(
    `insert into public.link_pin_failures (${k.column}, requester_user_id) values ($1, $2)
     on conflict (${k.column}, requester_user_id) where ${k.column} is not null
     do update set failures = public.link_pin_failures.failures
     returning failures, locked_until`,
    [k.value, userId],
  );
  return r.rows[0];
}

// Whether `user` may listen through the link (see the top of the file).
async function mayListen(tx: Tx, link: Link, user: SiteUser | undefined): Promise<boolean> {
  if (link.kind === "share" && !link.is_private && link.access_code === null && !limited(link)) return true;
  if (link.kind === "playlist-share" && link.is_public) return true;
  if (!user) return false;
  if (user.id === link.owner) return true;
  if (link.kind === "playlist-share") {
    const member = await tx.query(`select 1 from public.playlist_collaborators where playlist_id = $1 and user_id = $2`, [link.playlist_id, user.id]);
    if (member.rows.length > 0) return true;
  } else {
    if (user.email && link.whitelist?.includes(user.email.toLowerCase())) return true;
    // The account, not the name it goes by now: names change hands.
    if (link.allowed_user_ids?.includes(user.id)) return true;
  }
  return (await requestOf(tx, link, user.id))?.status === "approved";
}

async function displayName(tx: Tx, userId: string): Promise<{ name: string; avatar: string | null }> {
  const p = await faceOf(tx, userId);
  return { name: nameOf(p), avatar: p?.avatar_path ?? null };
}

// The notification's metadata that names a link.
const linkMetadata = (l: Link) =>
  l.kind === "share" ? { object_type: "track", share_token: l.token } : { object_type: "playlist", playlist_share_token: l.token };

// The visitor becomes a recipient of an encrypted track: it is then listened
// to from "Shared with you", with a key the owner's device wraps for them.
async function shareEncryptedTrack(tx: Tx, link: TrackLink, userId: string, at: Date): Promise<void> {
  await tx.query(
    `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status, created_at, responded_at)
     values ($1, $2, $3, 'accepted', $4, $4)
     on conflict (track_id, recipient_user_id) do update set status = 'accepted', responded_at = $4`,
    [link.track_id, link.owner, userId, at],
  );
}

// What a saver's page needs to make its own encrypted copy of a track.
export interface CopySource {
  id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  format: string | null;
  duration: number | null;
  bitrate: number | null;
  cover_art_path: string | null;
}

export const OWN_COPIES_NEEDED = "own_copies_needed";

export interface PlaylistCopy {
  playlistId: string;
  userId: string;
  at: Date;
  // Other users' plain tracks: by reference (they play while the saver's
  // access to them lasts), or as copies of their files in the saver's
  // library (kept whatever becomes of the source).
  plain: "reference" | "copy";
}

// A playlist of the user's own with the items of `playlistId` that the user
// may play, in order. Another user's encrypted track goes in only as the
// user's own encrypted copy (a track of the user's naming it as its source,
// made by the app); while one is missing nothing is made, and the answer
// (409) names the tracks to copy first.
export async function copyPlaylist(tx: Tx, services: Services, c: PlaylistCopy): Promise<string> {
  const items = (
    await tx.query<CopySource & { user_id: string; storage_path: string; encrypted: boolean; own_copy: string | null }>(
      `select t.id, t.user_id, t.title, t.artist, t.album, t.format, t.duration, t.bitrate, t.cover_art_path, t.storage_path,
              (t.encryption_version is not null or t.storage_path like '%.svxe') as encrypted,
              (select o.id from public.tracks o
                where o.user_id = $2 and o.source_track_id = t.id and (o.encryption_version is not null or o.storage_path not like '%.svxe')
                order by o.created_at, o.id limit 1) as own_copy
       from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id
       where pt.playlist_id = $1 and private.may_play_track($2, t.id)
       order by pt.position, pt.created_at, pt.id`,
      [c.playlistId, c.userId],
    )
  ).rows;
  const toCopy = new Map<string, CopySource>();
  for (const t of items) {
    if (t.user_id !== c.userId && t.encrypted && t.own_copy === null) {
      toCopy.set(t.id, { id: t.id, title: t.title, artist: t.artist, album: t.album, format: t.format, duration: t.duration, bitrate: t.bitrate, cover_art_path: t.cover_art_path });
    }
  }
  if (toCopy.size > 0) {
    throw new HttpError(409, {
      error: "This playlist holds other people's encrypted tracks, which go into your copy only as your own encrypted copies. Save them to your library in the app first.",
      code: OWN_COPIES_NEEDED,
      tracks: [...toCopy.values()],
    });
  }
  const source = (await tx.query<{ cover_art_path: string | null }>(`select cover_art_path from public.playlists where id = $1`, [c.playlistId])).rows[0];
  const r = await tx.query<{ id: string }>(
    `insert into public.playlists (user_id, name, created_at) select $2, name, $3 from public.playlists where id = $1 returning id`,
    [c.playlistId, c.userId, c.at],
  );
  const id = r.rows[0].id;
  // The copy gets a picture of its own: the source's may go at any time.
  const cover = await copyCover(tx, services, source.cover_art_path, c.userId, (ext) => playlistCoverName(c.userId, id, ext));
  if (cover) await tx.query(`update public.playlists set cover_art_path = $2 where id = $1`, [id, cover]);
  let position = 0;
  for (const t of items) {
    let trackId = t.id;
    if (t.user_id !== c.userId) {
      if (t.encrypted) trackId = t.own_copy!;
      else if (c.plain === "copy") {
        trackId =
          (await earlierCopy(tx, c.userId, t.id)) ??
          (await copyTrack(services, tx, { userId: c.userId, sourceId: t.id, object: t.storage_path, createdAt: c.at, missing: () => fail(404, "A track of this playlist has lost its file.", "file_missing") }));
      }
    }
    await tx.query(`insert into public.playlist_tracks (playlist_id, track_id, position, created_at, added_by) values ($1, $2, $3, $4, $5)`, [
      id,
      trackId,
      position++,
      c.at,
      c.userId,
    ]);
  }
  return id;
}

// A visitor who saves through a public playlist link is recorded as its
// listener, so that the owner's device wraps the keys the visitor needs
// for encrypted copies. The record counts only while the link stays
// public, and resetting or deleting the link ends it.
async function recordListener(tx: Tx, link: PlaylistLink, userId: string, at: Date): Promise<void> {
  if (!link.is_public || (await requestOf(tx, link, userId))?.status === "approved") return;
  const member = await tx.query(`select 1 from public.playlist_collaborators where playlist_id = $1 and user_id = $2`, [link.playlist_id, userId]);
  if (member.rows.length > 0) return;
  await tx.query(
    `insert into public.link_access_requests (playlist_id, owner_user_id, requester_user_id, status, created_at, responded_at, through_public)
     values ($1, $2, $3, 'approved', $4, $4, true)
     on conflict (playlist_id, requester_user_id) where playlist_id is not null
     do update set status = 'approved', responded_at = $4, through_public = true`,
    [link.playlist_id, link.owner, userId, at],
  );
}

export function registerOpenLinkRoutes(router: Router, services: Services): void {
  const now = () => new Date(services.clock.now());
  const avatarUrl = (p: string | null) => (p ? `${services.config.url}/storage/v1/object/public/avatars/${p}` : null);
  const iso = (d: Date | string | null) => (d === null ? null : new Date(d).toISOString());

  // The user's links, track links and playlist links together, newest first.
  router.add("GET", "/api/shares/mine", async (req, res) => {
    const user = await requireUser(services, req);
    const shares = await services.db.asOwner(async (tx) => {
      const r = await tx.query<{
        id: string;
        kind: string;
        token: string;
        object_id: string;
        label: string | null;
        title: string | null;
        cover: string | null;
        has_pin: boolean;
        created_at: Date;
        expires_at: Date | null;
        view_count: number;
        play_count: number;
        download_count: number;
        invites: { email: string; opened_at: string | null }[];
      }>(
        `select l.id, 'track' as kind, l.token, l.track_id as object_id, l.label, t.title, t.cover_art_path as cover,
                l.access_code is not null as has_pin, l.created_at, l.expires_at, l.view_count, l.play_count, l.download_count,
                coalesce((select jsonb_agg(jsonb_build_object('email', i.email, 'opened_at', i.opened_at) order by i.created_at, i.email)
                          from public.track_share_invites i where i.share_id = l.id), '[]'::jsonb) as invites
         from public.track_share_links l join public.tracks t on t.id = l.track_id where l.owner_user_id = $1
         union all
         select l.playlist_id, 'playlist', l.token, l.playlist_id, null, p.name, p.cover_art_path, l.pin is not null,
                l.created_at, null, l.view_count, 0, 0, '[]'::jsonb
         from public.playlist_share_links l join public.playlists p on p.id = l.playlist_id where p.user_id = $1
         order by created_at desc, id`,
        [user.id],
      );
      return r.rows.map((s) => ({
        ...s,
        label: s.label ?? "",
        title: s.title ?? "",
        cover: s.cover ?? "",
        created_at: iso(s.created_at),
        expires_at: iso(s.expires_at),
        invites: s.invites.map((i) => ({ email: i.email, opened_at: iso(i.opened_at) })),
      }));
    });
    sendJson(res, 200, { shares });
  });

  for (const kind of KINDS) {
    const base = `/api/${kind}s/:token`;

    // What the link shows; `storage_path` (of a track, or of each listed
    // track) only when the caller may listen.
    router.add("GET", base, async (req, res) => {
      const user = await optionalUser(services, req);
      const answer = await services.db.asOwner(async (tx) => {
        const link = await findLink(tx, kind, req.params.token, now());
        const listen = await mayListen(tx, link, user);
        if (user?.id !== link.owner) {
          const table = link.kind === "share" ? "track_share_links" : "playlist_share_links";
          await tx.query(`update public.${table} set view_count = view_count + 1 where token = $1`, [link.token]);
        }
        const common = { is_private: isPrivate(link), has_pin: pinOf(link) !== null };
        if (link.kind === "share") {
          const playable = link.encrypted ? link.web_storage_path : link.storage_path;
          return {
            track: {
              title: link.title,
              artist: link.artist,
              cover_art_path: link.cover_art_path,
              ...(listen && playable ? { storage_path: playable } : {}),
            },
            ...common,
          };
        }
        const owner = await faceOf(tx, link.owner);
        // Only what the link's owner put in of their own: an item put in by
        // reference shows nobody its file through the link.
        const items = await tx.query<{ storage_path: string }>(
          `select t.storage_path from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id
           where pt.playlist_id = $1 and private.shown_through_playlist(pt.playlist_id, t.id) order by pt.position, pt.id`,
          [link.playlist_id],
        );
        return {
          playlist: {
            id: link.playlist_id,
            name: link.name,
            owner: { display_name: owner?.display_name ?? null, username: owner?.username ?? null },
            track_count: items.rows.length,
            cover_art_path: link.cover_art_path,
          },
          tracks: items.rows.map((t) => (listen ? { storage_path: t.storage_path } : {})),
          ...common,
        };
      });
      sendJson(res, 200, answer);
    });

    // {access_code?} -> {status}: "approved" at once (the right PIN, or a
    // visitor who may listen already), else "pending" until the owner
    // answers; the owner is notified of a new request. A wrong PIN answers
    // 403, and once the free tries are used up 429 with the wait.
    router.add("POST", `${base}/request-access`, async (req, res) => {
      const user = await requireUser(services, req);
      const body = await readObject(req);
      const code = typeof body.access_code === "string" ? body.access_code.trim() : "";
      const at = now();
      const outcome = await services.db.asOwner(async (tx): Promise<{ status: string; created: boolean } | { refusal: HttpError }> => {
        const link = await findLink(tx, kind, req.params.token, at);
        if (await mayListen(tx, link, user)) return { status: "approved", created: false };
        const k = requestKey(link);
        const pin = pinOf(link);
        if (code !== "" && pin !== null) {
          // While the visitor waits no PIN is compared, the right one neither.
          // A wrong one is counted and answered once the count is stored.
          const tries = await pinFailures(tx, link, user.id);
          const lockedFor = tries.locked_until === null ? 0 : new Date(tries.locked_until).getTime() - at.getTime();
          if (lockedFor > 0) return { refusal: tooManyPins(lockedFor) };
          if (code !== pin) {
            const wait = pinWaitMs(tries.failures + 1);
            await tx.query(
              `update public.link_pin_failures set failures = failures + 1, last_failed_at = $3, locked_until = $4
               where ${k.column} = $1 and requester_user_id = $2`,
              [k.value, user.id, at, wait > 0 ? new Date(at.getTime() + wait) : null],
            );
            return { refusal: wait > 0 ? tooManyPins(wait) : wrongPin() };
          }
          await tx.query(`delete from public.link_pin_failures where ${k.column} = $1 and requester_user_id = $2`, [k.value, user.id]);
          await tx.query(
            `insert into public.link_access_requests (${k.column}, owner_user_id, requester_user_id, status, created_at, responded_at)
             values ($1, $2, $3, 'approved', $4, $4)
             on conflict (${k.column}, requester_user_id) where ${k.column} is not null
             do update set status = 'approved', responded_at = $4, through_public = false`,
            [k.value, link.owner, user.id, at],
          );
          if (link.kind === "share" && link.encrypted) await shareEncryptedTrack(tx, link, user.id, at);
          return { status: "approved", created: false };
        }
        const existing = await requestOf(tx, link, user.id);
        if (existing?.status === "pending") return { status: "pending", created: false };
        const r = await tx.query<{ id: string }>(
          `insert into public.link_access_requests (${k.column}, owner_user_id, requester_user_id, status, created_at)
           values ($1, $2, $3, 'pending', $4)
           on conflict (${k.column}, requester_user_id) where ${k.column} is not null
           do update set status = 'pending', created_at = $4, responded_at = null, through_public = false returning id`,
          [k.value, link.owner, user.id, at],
        );
        const who = await displayName(tx, user.id);
        const title =
          link.kind === "share" ? `${who.name} asked to listen to "${titleOf(link)}"` : `${who.name} asked for access to "${titleOf(link)}"`;
        await tx.query(
          `insert into public.notifications (user_id, type, title, body, metadata, created_at)
           values ($1, 'access_request', $2, '', $3::jsonb, $4)`,
          [
            link.owner,
            title,
            JSON.stringify({ ...linkMetadata(link), access_request_id: r.rows[0].id, requester_avatar_url: avatarUrl(who.avatar) }),
            at,
          ],
        );
        return { status: "pending", created: true };
      });
      if ("refusal" in outcome) throw outcome.refusal;
      sendJson(res, outcome.created ? 201 : 200, { status: outcome.status });
    });

    // -> {status}: the caller's request ("none" when there is none).
    router.add("GET", `${base}/request-access`, async (req, res) => {
      const user = await requireUser(services, req);
      const status = await services.db.asOwner(async (tx) => {
        const link = await findLink(tx, kind, req.params.token, now());
        if (await mayListen(tx, link, user)) return "approved";
        return (await requestOf(tx, link, user.id))?.status ?? "none";
      });
      sendJson(res, 200, { status });
    });

    // The owner's answer: {request_id, action: "approve" | "deny",
    // notification_id?} -> {status}. The request's notification is marked
    // read and the visitor is told.
    router.add("POST", `${base}/approve-request`, async (req, res) => {
      const user = await requireUser(services, req);
      const body = await readObject(req);
      const action = body.action;
      if (action !== "approve" && action !== "deny") throw fail(400, 'Choose "approve" or "deny".', "invalid_action");
      const requestId = body.request_id;
      const noRequest = () => fail(404, "This request doesn't exist any more.", "not_found");
      if (typeof requestId !== "string" || !UUID.test(requestId)) throw noRequest();
      const at = now();
      const status = await services.db.asOwner(async (tx) => {
        const link = await findLink(tx, kind, req.params.token, at);
        if (link.owner !== user.id) throw noLink();
        const k = requestKey(link);
        const r = await tx.query<{ requester_user_id: string; status: string }>(
          `select requester_user_id, status from public.link_access_requests where id = $1 and ${k.column} = $2`,
          [requestId, k.value],
        );
        const request = r.rows[0];
        if (!request) throw noRequest();
        if (request.status !== "pending") throw fail(409, "This request was already answered.", "answered");
        const status = action === "approve" ? "approved" : "denied";
        await tx.query(`update public.link_access_requests set status = $2, responded_at = $3 where id = $1`, [requestId, status, at]);
        if (status === "approved" && link.kind === "share" && link.encrypted) await shareEncryptedTrack(tx, link, request.requester_user_id, at);
        await tx.query(
          `update public.notifications set read = true
           where user_id = $1 and (id::text = $2 or (type = 'access_request' and metadata->>'access_request_id' = $3))`,
          [user.id, typeof body.notification_id === "string" ? body.notification_id : "", requestId],
        );
        const owner = await displayName(tx, user.id);
        const encrypted = link.kind === "share" && link.encrypted;
        await tx.query(
          `insert into public.notifications (user_id, type, title, body, metadata, created_at) values ($1, $2, $3, $4, $5::jsonb, $6)`,
          status === "approved"
            ? [request.requester_user_id, "access_approved", `${owner.name} approved your request`, titleOf(link),
               JSON.stringify({ ...linkMetadata(link), encrypted }), at]
            : [request.requester_user_id, "access_denied", `${owner.name} declined your request`, titleOf(link),
               JSON.stringify(linkMetadata(link)), at],
        );
        return status;
      });
      sendJson(res, 200, { status });
    });

    // Saves what the link points to into the caller's library: a copy of a
    // plain track (-> {track_id}), a copy of the playlist (-> {playlist_id})
    // with copies of the owner's plain files and the caller's own encrypted
    // copies (409, code "own_copies_needed", while one is missing); an
    // encrypted track is not copied but shared with the caller (409, code
    // "encrypted"). 403 until the caller may listen.
    router.add("POST", `${base}/save`, async (req, res) => {
      const user = await requireUser(services, req);
      const at = now();
      const answer = await services.db.asOwner(async (tx) => {
        const link = await findLink(tx, kind, req.params.token, at);
        if (link.kind === "share") {
          if (link.owner === user.id) throw fail(409, "This track is already in your library.", "own");
          if (!(await mayListen(tx, link, user))) throw askFirst();
          if (link.encrypted) {
            await shareEncryptedTrack(tx, link, user.id, at);
            return { encrypted: true } as const;
          }
          const saved = await earlierCopy(tx, user.id, link.track_id);
          if (saved) return { status: 200, body: { track_id: saved, already_saved: true } };
          return { status: 201, body: { track_id: await copyTrack(services, tx, { userId: user.id, sourceId: link.track_id, object: link.storage_path }) } };
        }
        if (link.owner === user.id) return { status: 200, body: { playlist_id: link.playlist_id, already_saved: true } };
        if (!(await mayListen(tx, link, user))) throw askFirst();
        return { copy: true } as const;
      });
      if ("copy" in answer) {
        // The listener's record goes with the saved copy. A copy that waits
        // for the caller's own encrypted copies records it too: those are
        // made with the keys that the record has the owner's device wrap.
        const listening = async (tx: Tx) => {
          const link = await findLink(tx, kind, req.params.token, at);
          if (link.kind !== "playlist-share" || !(await mayListen(tx, link, user))) throw askFirst();
          await recordListener(tx, link, user.id, at);
          return link;
        };
        const playlistId = await services.db
          .asOwner(async (tx) => copyPlaylist(tx, services, { playlistId: (await listening(tx)).playlist_id, userId: user.id, at, plain: "copy" }))
          .catch(async (e) => {
            if (e instanceof HttpError && e.status === 409 && (e.body as { code?: unknown }).code === OWN_COPIES_NEEDED) {
              await services.db.asOwner(listening);
            }
            throw e;
          });
        sendJson(res, 201, { playlist_id: playlistId });
        return;
      }
      if ("encrypted" in answer) {
        throw fail(409, "This track is encrypted: listen to it from Shared with you.", "encrypted");
      }
      sendJson(res, answer.status, answer.body);
    });
  }
}
