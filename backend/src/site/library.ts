// The library's routes: a track's edits, its deletion (with every object and
// row that hangs off it), the download of its playable file, a plain
// track's file versions, the comments listeners left on it, and the search
// over the caller's tracks, playlists and people.
//
// A track's edits, versions, comments and download are its owner's; for
// anyone else the track does not exist (404).
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { serveObject } from "../storage/serve.js";
import { findBucket, type ObjectRow } from "../storage/access.js";
import { fail, readObject, requireUser, UUID } from "./http.js";
import { releaseObjects } from "./objects.js";

const TEXT_MAX = 200;
const SEARCH_MAX = 100;
const SEARCH_LIMIT = 20;
const YEAR = { min: 0, max: 9999 };
const BPM = { min: 0, max: 999 };

const noTrack = () => fail(404, "Couldn't find this track.", "not_found");

interface OwnTrack {
  id: string;
  user_id: string;
  title: string | null;
  format: string | null;
  storage_path: string;
  web_storage_path: string | null;
  cover_art_path: string | null;
  encrypted: boolean;
}

async function ownTrack(tx: Tx, userId: string, trackId: string, lock = false): Promise<OwnTrack> {
  if (!UUID.test(trackId)) throw noTrack();
  const r = await tx.query<OwnTrack>(
    `select id, user_id, title, format, storage_path, web_storage_path, cover_art_path,
            (encryption_version is not null or storage_path like '%.svxe') as encrypted
     from public.tracks where id = $1 and user_id = $2${lock ? " for update" : ""}`,
    [trackId, userId],
  );
  if (r.rows.length === 0) throw noTrack();
  return r.rows[0];
}

// An optional text field of a PATCH: absent leaves it, "" or null clears it.
function textField(body: Record<string, unknown>, key: string): string | null | undefined {
  const v = body[key];
  if (v === undefined) return undefined;
  if (v === null) return null;
  if (typeof v !== "string") throw fail(400, `"${key}" must be text.`, "invalid_request");
  const t = v.trim();
  if (t.length > TEXT_MAX) throw fail(400, `The ${key} is at most ${TEXT_MAX} characters.`, `invalid_${key}`);
  return t === "" ? null : t;
}

function wholeField(body: Record<string, unknown>, key: string, label: string, range: { min: number; max: number }): number | null | undefined {
  const v = body[key];
  if (v === undefined) return undefined;
  if (v === null) return null;
  if (typeof v !== "number" || !Number.isInteger(v) || v < range.min || v > range.max) {
    throw fail(400, `The ${label} must be a whole number from ${range.min} to ${range.max}.`, `invalid_${key}`);
  }
  return v;
}

function countField(body: Record<string, unknown>, key: string): number | null {
  const v = body[key];
  if (v === undefined || v === null) return null;
  if (typeof v !== "number" || !Number.isFinite(v) || v < 0) throw fail(400, `"${key}" must be a number of 0 or more.`, "invalid_request");
  return Math.round(v);
}

const likePattern = (text: string) => `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;

const iso = (d: Date | string) => new Date(d).toISOString();

export function registerLibraryRoutes(router: Router, services: Services): void {
  // ---- one track ----

  // {title?, artist?, album?, year?, bpm?, cover_art_path?} -> {track}
  router.add("PATCH", "/api/tracks/:id", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const sets: string[] = [];
    const values: unknown[] = [];
    const set = (column: string, value: unknown) => {
      if (value === undefined) return;
      values.push(value);
      sets.push(`${column} = $${values.length + 2}`);
    };
    set("title", textField(body, "title"));
    set("artist", textField(body, "artist"));
    set("album", textField(body, "album"));
    set("year", wholeField(body, "year", "year", YEAR));
    set("bpm", wholeField(body, "bpm", "BPM", BPM));
    const cover = body.cover_art_path;
    if (cover !== undefined) {
      // A cover is a picture in the caller's own folder of "covers".
      if (cover !== null && (typeof cover !== "string" || !cover.startsWith(`${user.id}/`) || cover.includes("..") || cover.length > 300)) {
        throw fail(400, "That cover picture isn't one of yours.", "invalid_cover_art_path");
      }
      set("cover_art_path", cover);
    }
    const track = await services.db.asOwner(async (tx) => {
      const before = await ownTrack(tx, user.id, req.params.id, true);
      if (sets.length > 0) {
        await tx.query(`update public.tracks set ${sets.join(", ")} where id = $1 and user_id = $2`, [req.params.id, user.id, ...values]);
      }
      // The picture the track no longer names goes with the change, so
      // that a lost answer or a failed removal by the page leaves none.
      if (cover !== undefined && before.cover_art_path !== cover) await releaseObjects(tx, services, "covers", user.id, [before.cover_art_path]);
      return (
        await tx.query(`select id, title, artist, album, year, bpm, cover_art_path from public.tracks where id = $1`, [req.params.id])
      ).rows[0];
    });
    sendJson(res, 200, { track });
  });

  // Deletes the track with its files, cover, versions and everything that
  // names it; of the objects, those of the owner's folder that no other
  // row names. -> {deleted: true}
  router.add("DELETE", "/api/tracks/:id", async (req, res) => {
    const user = await requireUser(services, req);
    await services.db.asOwner(async (tx) => {
      const t = await ownTrack(tx, user.id, req.params.id, true);
      const versions = (await tx.query<{ storage_path: string }>(`select storage_path from public.track_versions where track_id = $1`, [t.id])).rows;
      await tx.query(`delete from public.tracks where id = $1`, [t.id]);
      await releaseObjects(tx, services, "tracks", user.id, [t.storage_path, t.web_storage_path, ...versions.map((v) => v.storage_path)]);
      await releaseObjects(tx, services, "covers", user.id, [t.cover_art_path]);
    });
    sendJson(res, 200, { deleted: true });
  });

  // The file that plays without decryption: a plain track's own file, an
  // encrypted track's web copy; an attachment named after the title.
  router.add("GET", "/api/tracks/:id/download", async (req, res) => {
    const user = await requireUser(services, req);
    const { track, obj } = await services.db.asOwner(async (tx) => {
      const track = await ownTrack(tx, user.id, req.params.id);
      const path = track.encrypted ? track.web_storage_path : track.storage_path;
      if (!path) {
        throw fail(409, "This track is end-to-end encrypted. Switch on web playback to download it here.", "encrypted");
      }
      const r = await tx.query<ObjectRow>(
        `select id, bucket_id, name, owner, owner_id, version, metadata, created_at, updated_at, last_accessed_at
         from storage.objects where bucket_id = 'tracks' and name = $1`,
        [path],
      );
      if (r.rows.length === 0) throw fail(404, "This track's file is missing.", "missing_file");
      await tx.query(`update public.tracks set download_count = download_count + 1 where id = $1`, [track.id]);
      return { track, obj: r.rows[0] };
    });
    const ext = (obj.name.match(/\.([A-Za-z0-9]+)$/)?.[1] ?? "mp3").toLowerCase();
    await serveObject(services, req, res, await findBucket(services, "tracks"), obj, { download: `${track.title || "track"}.${ext}` });
  });

  // ---- versions of a plain track ----

  const versionAnswer = (v: Record<string, unknown>) => ({
    id: v.id,
    version_number: v.version_number,
    is_active: v.is_active,
    format: v.format,
    bitrate: v.bitrate,
    duration: v.duration,
    file_size: Number(v.file_size),
    original_filename: v.original_filename,
    created_at: iso(v.created_at as Date),
  });

  router.add("GET", "/api/tracks/:id/versions", async (req, res) => {
    const user = await requireUser(services, req);
    const versions = await services.db.asOwner(async (tx) => {
      await ownTrack(tx, user.id, req.params.id);
      return (await tx.query<Record<string, unknown>>(`select * from public.track_versions where track_id = $1 order by version_number desc`, [req.params.id])).rows;
    });
    sendJson(res, 200, { versions: versions.map(versionAnswer) });
  });

  // {storage_path, file_size, format, duration, bitrate, original_filename}
  // -> {version}: the new file becomes the active version. The first new
  // version keeps the track's original file as version 1.
  router.add("POST", "/api/tracks/:id/versions", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const trackId = req.params.id;
    const path = body.storage_path;
    if (typeof path !== "string" || !path.startsWith(`${user.id}/${trackId}_v`) || path.includes("..") || path.includes("/", user.id.length + 1)) {
      throw fail(400, "A version's file is uploaded next to the track's own.", "invalid_storage_path");
    }
    const fileSize = countField(body, "file_size");
    if (fileSize === null) throw fail(400, "Say how large the file is.", "invalid_file_size");
    const format = body.format === undefined || body.format === null ? null : String(body.format).slice(0, 20);
    const name = body.original_filename === undefined || body.original_filename === null ? null : String(body.original_filename).slice(0, 255);
    const duration = countField(body, "duration");
    const bitrate = countField(body, "bitrate");
    const version = await services.db.asOwner(async (tx) => {
      const track = await ownTrack(tx, user.id, trackId, true);
      if (track.encrypted) throw fail(400, "New versions of encrypted tracks are uploaded from the app that encrypted them.", "encrypted");
      const stored = await tx.query(`select 1 from storage.objects where bucket_id = 'tracks' and name = $1`, [path]);
      if (stored.rows.length === 0) throw fail(400, "Upload the file before adding it as a version.", "missing_file");
      const taken = await tx.query(`select 1 from public.track_versions where track_id = $1 and storage_path = $2`, [trackId, path]);
      if (taken.rows.length > 0) throw fail(409, "That file is already a version of this track.", "exists");
      const count = (await tx.query<{ n: number }>(`select count(*)::int as n from public.track_versions where track_id = $1`, [trackId])).rows[0].n;
      if (count === 0) {
        await tx.query(
          `insert into public.track_versions (track_id, version_number, is_active, storage_path, format, bitrate, duration, file_size, original_filename, created_at)
           select id, 1, false, storage_path, format, bitrate, duration, file_size, original_filename, created_at from public.tracks where id = $1`,
          [trackId],
        );
      }
      await tx.query(`update public.track_versions set is_active = false where track_id = $1`, [trackId]);
      const v = (
        await tx.query<Record<string, unknown>>(
          `insert into public.track_versions (track_id, version_number, is_active, storage_path, format, bitrate, duration, file_size, original_filename, created_at)
           values ($1, (select coalesce(max(version_number), 0) + 1 from public.track_versions where track_id = $1), true, $2, $3, $4, $5, $6, $7, $8)
           returning *`,
          [trackId, path, format, bitrate, duration, fileSize, name, new Date(services.clock.now())],
        )
      ).rows[0];
      await tx.query(
        `update public.tracks set storage_path = $2, format = $3, bitrate = $4, duration = $5, file_size = $6, original_filename = coalesce($7, original_filename)
         where id = $1`,
        [trackId, path, format, bitrate, duration, fileSize, name],
      );
      return v;
    });
    sendJson(res, 201, { version: versionAnswer(version) });
  });

  router.add("POST", "/api/tracks/:id/versions/:versionId/activate", async (req, res) => {
    const user = await requireUser(services, req);
    const { id: trackId, versionId } = req.params;
    const version = await services.db.asOwner(async (tx) => {
      await ownTrack(tx, user.id, trackId, true);
      if (!UUID.test(versionId)) throw fail(404, "Couldn't find this version.", "not_found");
      const v = (await tx.query<Record<string, unknown>>(`select * from public.track_versions where id = $1 and track_id = $2`, [versionId, trackId])).rows[0];
      if (!v) throw fail(404, "Couldn't find this version.", "not_found");
      await tx.query(`update public.track_versions set is_active = false where track_id = $1`, [trackId]);
      await tx.query(`update public.track_versions set is_active = true where id = $1`, [versionId]);
      await tx.query(
        `update public.tracks set storage_path = $2, format = $3, bitrate = $4, duration = $5, file_size = $6 where id = $1`,
        [trackId, v.storage_path, v.format, v.bitrate, v.duration, v.file_size],
      );
      return { ...v, is_active: true };
    });
    sendJson(res, 200, { version: versionAnswer(version) });
  });

  // ---- feedback ----

  router.add("GET", "/api/tracks/:id/feedback", async (req, res) => {
    const user = await requireUser(services, req);
    const comments = await services.db.asOwner(async (tx) => {
      await ownTrack(tx, user.id, req.params.id);
      return (
        await tx.query<Record<string, unknown>>(
          `select f.id, f.commenter_name, f.timestamp_secs, f.created_at, f.body, l.label as share_label, l.token as share_token
           from public.track_feedback f left join public.track_share_links l on l.id = f.share_link_id
           where f.track_id = $1 order by f.created_at desc, f.id`,
          [req.params.id],
        )
      ).rows;
    });
    sendJson(res, 200, {
      comments: comments.map((c) => ({
        ...c,
        timestamp_secs: c.timestamp_secs === null ? null : Number(c.timestamp_secs),
        created_at: iso(c.created_at as Date),
      })),
    });
  });

  // {comment_id} -> {deleted: true}
  router.add("DELETE", "/api/tracks/:id/feedback", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const commentId = body.comment_id;
    await services.db.asOwner(async (tx) => {
      await ownTrack(tx, user.id, req.params.id);
      if (typeof commentId !== "string" || !UUID.test(commentId)) throw fail(404, "Couldn't find this comment.", "not_found");
      const r = await tx.query(`delete from public.track_feedback where id = $1 and track_id = $2 returning id`, [commentId, req.params.id]);
      if (r.rows.length === 0) throw fail(404, "Couldn't find this comment.", "not_found");
    });
    sendJson(res, 200, { deleted: true });
  });

  // ---- search ----

  // ?q= -> {tracks, playlists, profiles}: the caller's tracks and those
  // shared with it (accepted), the playlists it owns or collaborates on,
  // and people by username or name; matched anywhere, case-insensitive. Of
  // a private profile only what its public page shows: the username (found
  // by it alone), no name and no photo.
  router.add("GET", "/api/search", async (req, res) => {
    const user = await requireUser(services, req);
    const q = (req.url.searchParams.get("q") ?? "").trim();
    if (q === "") {
      sendJson(res, 200, { tracks: [], playlists: [], profiles: [] });
      return;
    }
    if (q.length > SEARCH_MAX) throw fail(400, `Search for at most ${SEARCH_MAX} characters.`, "invalid_q");
    const like = likePattern(q);
    const answer = await services.db.asOwner(async (tx) => {
      const tracks = await tx.query(
        `select t.id, t.title, t.artist, t.storage_path, t.encryption_version, t.web_storage_path, t.format, t.duration, t.cover_art_path
         from public.tracks t
         where (t.user_id = $1 or exists (select 1 from public.track_user_shares s where s.track_id = t.id and s.recipient_user_id = $1 and s.status = 'accepted'))
           and (t.title ilike $2 or t.artist ilike $2)
         order by (t.user_id = $1) desc, t.created_at desc limit ${SEARCH_LIMIT}`,
        [user.id, like],
      );
      const playlists = await tx.query(
        `select p.id, p.name from public.playlists p
         where (p.user_id = $1 or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = $1))
           and p.name ilike $2
         order by p.created_at desc limit ${SEARCH_LIMIT}`,
        [user.id, like],
      );
      const profiles = await tx.query(
        `select id, username, case when is_public then display_name end as display_name,
                case when is_public then avatar_path end as avatar_path
         from public.profiles
         where username is not null and username <> '' and id <> $1 and (username ilike $2 or (is_public and display_name ilike $2))
         order by (lower(username) = lower($3)) desc, username limit ${SEARCH_LIMIT}`,
        [user.id, like, q.replace(/^@/, "")],
      );
      return { tracks: tracks.rows, playlists: playlists.rows, profiles: profiles.rows };
    });
    sendJson(res, 200, answer);
  });
}
