// Playlists: making, renaming and removing them, their covers, the one
// playlist shown on the profile, their items (adding, moving, removing),
// saving another member's track into the own library, and the owners'
// names of playlists a user may see.
//
// Who may do what:
//   owner                         everything
//   collaborator, role "editor"   add, move and remove items
//     (or no role at all)
//   other collaborators           listen, save tracks, leave
// Anyone else gets 404, as if the playlist did not exist.
import { randomUUID } from "node:crypto";
import type { Router } from "../http/router.js";
import { header, readJson, sendJson, type ApiRequest } from "../http/router.js";
import type { Tx } from "../db/database.js";
import type { Services } from "../services.js";
import { MalformedMultipart, multipartBoundary, MultipartReader } from "../storage/multipart.js";
import { parseMediaType } from "../storage/media-type.js";
import { fail, readObject, requestKeyOf, requireUser, UUID } from "./http.js";
import { faceColumns } from "./faces.js";
import { putObject, releaseObjects } from "./objects.js";
import { canPlayTrack } from "./player.js";
import { copyTrack, earlierCopy } from "./track-copy.js";

export const NAME_MAX = 100;
export const COVER_MAX_BYTES = 8 * 1024 * 1024;
// The pictures the bucket "covers" takes.
export const COVER_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif"];
const OWNERS_MAX = 100;
const ADD_MAX = 500;

const noPlaylist = () => fail(404, "Couldn't find this playlist.", "not_found");
const noTrack = () => fail(404, "Couldn't find this track.", "not_found");
const ownerOnly = (what: string) => fail(403, `Only the playlist's owner can ${what}.`, "not_owner");
const notEditor = () => fail(403, "You can listen to this playlist, but not change it.", "not_editor");
// Another user's encrypted track goes into a playlist only as the adder's
// own encrypted copy (the app makes one): by reference it would hand the
// owner's key to whoever the adder lets into the playlist.
export const encryptedByReference = () =>
  fail(400, "Someone else's encrypted track goes into a playlist only as your own encrypted copy. Save it to your library first, then add that copy.", "encrypted");

export interface Membership {
  id: string;
  name: string;
  user_id: string;
  cover_art_path: string | null;
  isOwner: boolean;
  // The collaborator row's role; undefined without a row (the owner).
  role: string | null | undefined;
}

// The editor rule: the owner, and collaborators whose row says "editor" or
// carries no role. A member without a row of its own is never an editor.
export function canEdit(m: Pick<Membership, "isOwner" | "role">): boolean {
  if (m.isOwner) return true;
  return m.role === null || m.role === "editor";
}

// Where `item` lands when it moves to `newIndex` (clamped) of `ids`.
export function moveItem<T>(ids: readonly T[], item: T, newIndex: number): T[] {
  const from = ids.indexOf(item);
  if (from < 0) return [...ids];
  const rest = ids.filter((_, i) => i !== from);
  const to = Math.max(0, Math.min(newIndex, rest.length));
  rest.splice(to, 0, item);
  return rest;
}

const PLAYLIST_COLUMNS = `id, name, created_at, cover_art_path, user_id, is_public, show_on_profile`;

interface PlaylistRow {
  id: string;
  name: string;
  created_at: Date;
  cover_art_path: string | null;
  user_id: string;
  is_public: boolean;
  show_on_profile: boolean;
}

const playlistAnswer = (r: PlaylistRow) => ({
  id: r.id,
  name: r.name,
  created_at: new Date(r.created_at).toISOString(),
  cover_art_path: r.cover_art_path,
  user_id: r.user_id,
  is_public: r.is_public,
  show_on_profile: r.show_on_profile,
});

function nameOf(value: unknown): string {
  if (typeof value !== "string" || value.trim() === "") throw fail(400, "Give the playlist a name.", "invalid_name");
  const name = value.trim();
  if (name.length > NAME_MAX) throw fail(400, `Playlist names are at most ${NAME_MAX} characters.`, "invalid_name");
  return name;
}

export async function membership(tx: Tx, userId: string, playlistId: unknown): Promise<Membership> {
  if (typeof playlistId !== "string" || !UUID.test(playlistId)) throw noPlaylist();
  const r = await tx.query<{ id: string; name: string; user_id: string; cover_art_path: string | null; has_row: boolean; role: string | null }>(
    `select p.id, p.name, p.user_id, p.cover_art_path, c.id is not null as has_row, c.role
     from public.playlists p left join public.playlist_collaborators c on c.playlist_id = p.id and c.user_id = $2
     where p.id = $1`,
    [playlistId, userId],
  );
  const row = r.rows[0];
  if (!row) throw noPlaylist();
  const isOwner = row.user_id === userId;
  if (!isOwner && !row.has_row) throw noPlaylist();
  return { id: row.id, name: row.name, user_id: row.user_id, cover_art_path: row.cover_art_path, isOwner, role: row.has_row ? row.role : undefined };
}

// The picture of a cover form: the file part of the field "cover".
async function readCover(req: ApiRequest): Promise<{ bytes: Buffer; type: string }> {
  const boundary = multipartBoundary(header(req, "content-type"));
  if (!boundary) throw fail(400, "Send the picture as a form with the field \"cover\".", "invalid_request");
  let type = "";
  let field = "";
  const chunks: Buffer[] = [];
  let size = 0;
  let tooLarge = false;
  const reader = new MultipartReader(boundary, {
    field: () => undefined,
    fileStart: async (part) => {
      field = part.field;
      type = (part.contentType ?? "").toLowerCase();
    },
    fileData: async (chunk) => {
      size += chunk.length;
      if (size > COVER_MAX_BYTES) tooLarge = true;
      else chunks.push(chunk);
    },
  });
  try {
    for await (const chunk of req.raw) {
      if (!tooLarge) await reader.write(chunk as Buffer);
    }
    if (!tooLarge) reader.end();
  } catch (e) {
    if (e instanceof MalformedMultipart) throw fail(400, "The picture didn't arrive whole. Try again.", "invalid_request");
    throw e;
  }
  if (tooLarge) throw fail(413, "Image too large. Max 8 MB.", "too_large");
  if (field !== "cover" || size === 0) throw fail(400, "Send the picture as a form with the field \"cover\".", "invalid_request");
  const parsed = parseMediaType(type);
  if (!parsed || parsed.type !== "image") throw fail(400, "Cover must be an image.", "not_an_image");
  type = `${parsed.type}/${parsed.subtype}`;
  if (!COVER_TYPES.includes(type)) throw fail(415, "Covers can be JPEG, PNG, WebP or GIF pictures.", "unsupported_image");
  return { bytes: Buffer.concat(chunks), type };
}

const coverExtension = (type: string) => (type === "image/jpeg" ? "jpg" : type.slice("image/".length));

// Each cover gets a new name, so that its public address changes with it.
export const playlistCoverName = (userId: string, playlistId: string, extension: string) =>
  `${userId}/playlists/${playlistId}-${randomUUID().slice(0, 8)}.${extension}`;

// Positions 0..n-1 in the given order.
async function renumber(tx: Tx, playlistId: string, ids: string[]): Promise<void> {
  if (ids.length === 0) return;
  await tx.query(
    `update public.playlist_tracks pt set position = o.ord - 1
     from unnest($2::uuid[]) with ordinality as o(id, ord)
     where pt.id = o.id and pt.playlist_id = $1 and pt.position <> o.ord - 1`,
    [playlistId, ids],
  );
}

async function itemIds(tx: Tx, playlistId: string): Promise<{ id: string; track_id: string }[]> {
  return (
    await tx.query<{ id: string; track_id: string }>(
      `select id, track_id from public.playlist_tracks where playlist_id = $1 order by position, created_at, id`,
      [playlistId],
    )
  ).rows;
}

export function registerPlaylistRoutes(router: Router, services: Services): void {
  const now = () => new Date(services.clock.now());

  // The playlists a user can add tracks to: the own ones, then those the
  // user edits with others, newest first.
  router.add("GET", "/api/playlists", async (req, res) => {
    const user = await requireUser(services, req);
    const playlists = await services.db.asOwner(async (tx) => {
      const own = await tx.query<PlaylistRow>(`select ${PLAYLIST_COLUMNS} from public.playlists where user_id = $1 order by created_at desc, id`, [user.id]);
      const shared = await tx.query<PlaylistRow>(
        `select ${PLAYLIST_COLUMNS.split(", ").map((c) => `p.${c}`).join(", ")}
         from public.playlists p join public.playlist_collaborators c on c.playlist_id = p.id
         where c.user_id = $1 and (c.role is null or c.role = 'editor') and p.user_id <> $1
         order by p.created_at desc, p.id`,
        [user.id],
      );
      return [...own.rows, ...shared.rows].map(playlistAnswer);
    });
    sendJson(res, 200, { playlists });
  });

  // {name} -> {playlist}
  router.add("POST", "/api/playlists", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const name = nameOf(body.name);
    const key = requestKeyOf(body);
    const { playlist, created } = await services.db.asOwner(async (tx) => {
      const r = await tx.query<PlaylistRow>(
        `insert into public.playlists (user_id, name, created_at, request_key) values ($1, $2, $3, $4)
         on conflict (user_id, request_key) where request_key is not null do nothing returning ${PLAYLIST_COLUMNS}`,
        [user.id, name, now(), key],
      );
      if (r.rows[0]) return { playlist: playlistAnswer(r.rows[0]), created: true };
      // A retry of an attempt that made its playlist already.
      const earlier = await tx.query<PlaylistRow>(`select ${PLAYLIST_COLUMNS} from public.playlists where user_id = $1 and request_key = $2`, [user.id, key]);
      return { playlist: playlistAnswer(earlier.rows[0]), created: false };
    });
    sendJson(res, created ? 201 : 200, { playlist });
  });

  // {name} -> {playlist}
  router.add("PATCH", "/api/playlists/:id", async (req, res) => {
    const user = await requireUser(services, req);
    const name = nameOf((await readObject(req)).name);
    const playlist = await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      if (!m.isOwner) throw ownerOnly("rename it");
      const r = await tx.query<PlaylistRow>(`update public.playlists set name = $2 where id = $1 returning ${PLAYLIST_COLUMNS}`, [m.id, name]);
      return playlistAnswer(r.rows[0]);
    });
    sendJson(res, 200, { playlist });
  });

  // The owner deletes the playlist (with its cover); a collaborator leaves it.
  router.add("DELETE", "/api/playlists/:id", async (req, res) => {
    const user = await requireUser(services, req);
    const answer = await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      if (!m.isOwner) {
        await tx.query(`delete from public.playlist_collaborators where playlist_id = $1 and user_id = $2`, [m.id, user.id]);
        return { left: true };
      }
      await tx.query(`delete from public.playlists where id = $1`, [m.id]);
      await releaseObjects(tx, services, "covers", user.id, [m.cover_art_path]);
      return { deleted: true };
    });
    sendJson(res, 200, answer);
  });

  // A form with the picture under "cover" -> {cover_art_path}. Each new
  // cover gets a new name, so that its public address changes with it.
  router.add("POST", "/api/playlists/:id/cover", async (req, res) => {
    const user = await requireUser(services, req);
    const m = await services.db.asOwner((tx) => membership(tx, user.id, req.params.id));
    if (!m.isOwner) throw ownerOnly("change its cover");
    const cover = await readCover(req);
    const name = playlistCoverName(user.id, m.id, coverExtension(cover.type));
    const coverPath = await services.db.asOwner(async (tx) => {
      const again = await membership(tx, user.id, m.id);
      await putObject(tx, services, "covers", name, cover.bytes, cover.type, user.id);
      await tx.query(`update public.playlists set cover_art_path = $2 where id = $1`, [m.id, name]);
      if (again.cover_art_path !== name) await releaseObjects(tx, services, "covers", user.id, [again.cover_art_path]);
      return name;
    });
    sendJson(res, 200, { cover_art_path: coverPath });
  });

  router.add("DELETE", "/api/playlists/:id/cover", async (req, res) => {
    const user = await requireUser(services, req);
    await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      if (!m.isOwner) throw ownerOnly("change its cover");
      await tx.query(`update public.playlists set cover_art_path = null where id = $1`, [m.id]);
      await releaseObjects(tx, services, "covers", user.id, [m.cover_art_path]);
    });
    sendJson(res, 200, { cover_art_path: null });
  });

  // {show_on_profile} -> {show_on_profile, others_cleared}: one playlist at
  // most stands on the profile.
  router.add("POST", "/api/playlists/:id/show-on-profile", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    if (typeof body.show_on_profile !== "boolean") throw fail(400, '"show_on_profile" must be true or false.', "invalid_request");
    const show = body.show_on_profile;
    const answer = await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      if (!m.isOwner) throw ownerOnly("show it on your profile");
      let cleared = 0;
      if (show) {
        cleared = (
          await tx.query(`update public.playlists set show_on_profile = false where user_id = $1 and id <> $2 and show_on_profile returning id`, [user.id, m.id])
        ).rows.length;
      }
      await tx.query(`update public.playlists set show_on_profile = $2 where id = $1`, [m.id, show]);
      return { show_on_profile: show, others_cleared: cleared > 0 };
    });
    sendJson(res, 200, answer);
  });

  // {track_ids: [...]} (own tracks, in this order; those already in are
  // skipped) or {track_id, source_playlist_id?} (an own track, or another
  // user's plain track that the user may play; 409 when it is in already).
  // The item records who put it in: only its track's owner opens the track
  // to the playlist's members.
  router.add("POST", "/api/playlists/:id/tracks", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const many = body.track_ids !== undefined;
    let ids: string[];
    if (many) {
      if (!Array.isArray(body.track_ids) || body.track_ids.length === 0 || body.track_ids.length > ADD_MAX || !body.track_ids.every((t) => typeof t === "string" && UUID.test(t))) {
        throw fail(400, "Choose the tracks to add.", "invalid_track_ids");
      }
      ids = [...new Set(body.track_ids as string[])];
    } else {
      if (typeof body.track_id !== "string" || !UUID.test(body.track_id)) throw noTrack();
      if (body.source_playlist_id !== undefined && body.source_playlist_id !== null && (typeof body.source_playlist_id !== "string" || !UUID.test(body.source_playlist_id))) {
        throw fail(400, "That source playlist doesn't exist.", "invalid_source_playlist_id");
      }
      ids = [body.track_id];
    }
    const at = now();
    const added = await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      if (!canEdit(m)) throw notEditor();
      if (many) {
        const own = await tx.query<{ id: string }>(`select id from public.tracks where id = any($1::uuid[]) and user_id = $2`, [ids, user.id]);
        if (own.rows.length !== ids.length) throw fail(404, "Couldn't find one of these tracks in your library.", "not_found");
      } else {
        if (!(await canPlayTrack(tx, user.id, ids[0]))) throw noTrack();
        const t = await tx.query<{ others_encrypted: boolean }>(
          `select user_id <> $2 and (encryption_version is not null or storage_path like '%.svxe') as others_encrypted from public.tracks where id = $1`,
          [ids[0], user.id],
        );
        if (t.rows[0]?.others_encrypted) throw encryptedByReference();
      }
      const present = new Set((await itemIds(tx, m.id)).map((r) => r.track_id));
      const fresh = ids.filter((t) => !present.has(t));
      if (!many && fresh.length === 0) throw fail(409, "This track is in the playlist already.", "already_added");
      const top = await tx.query<{ next: number }>(`select coalesce(max(position) + 1, 0) as next from public.playlist_tracks where playlist_id = $1`, [m.id]);
      let position = Number(top.rows[0].next);
      for (const trackId of fresh) {
        await tx.query(`insert into public.playlist_tracks (playlist_id, track_id, position, created_at, added_by) values ($1, $2, $3, $4, $5)`, [
          m.id,
          trackId,
          position++,
          at,
          user.id,
        ]);
      }
      return fresh.length;
    });
    sendJson(res, 201, { added });
  });

  // {newIndex, playlist_track_id?}: moves the item named by
  // playlist_track_id (a track standing twice moves the one dragged), else
  // the track's first item.
  router.add("PATCH", "/api/playlists/:id/tracks/:trackId", async (req, res) => {
    const user = await requireUser(services, req);
    const body = await readObject(req);
    const newIndex = body.newIndex;
    if (typeof newIndex !== "number" || !Number.isInteger(newIndex) || newIndex < 0) throw fail(400, '"newIndex" must be a position from 0.', "invalid_new_index");
    const itemId = body.playlist_track_id;
    if (itemId !== undefined && itemId !== null && (typeof itemId !== "string" || !UUID.test(itemId))) throw noTrack();
    const order = await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      if (!canEdit(m)) throw notEditor();
      const items = await itemIds(tx, m.id);
      const item =
        typeof itemId === "string" ? items.find((r) => r.id === itemId && r.track_id === req.params.trackId) : items.find((r) => r.track_id === req.params.trackId);
      if (!item) throw noTrack();
      const moved = moveItem(
        items.map((r) => r.id),
        item.id,
        newIndex,
      );
      await renumber(tx, m.id, moved);
      return moved;
    });
    sendJson(res, 200, { moved: true, order });
  });

  // Removes the item {playlist_track_id} of the track, or without one every
  // item of the track.
  router.add("DELETE", "/api/playlists/:id/tracks/:trackId", async (req, res) => {
    const user = await requireUser(services, req);
    if (!UUID.test(req.params.trackId)) throw noTrack();
    const body = (await readJson(req, 4096, { error: "The request body is not valid JSON.", code: "bad_json" })) as { playlist_track_id?: unknown } | undefined;
    const itemId = body && typeof body === "object" ? body.playlist_track_id : undefined;
    if (itemId !== undefined && itemId !== null && (typeof itemId !== "string" || !UUID.test(itemId))) throw noTrack();
    const removed = await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      if (!canEdit(m)) throw notEditor();
      const gone = (
        typeof itemId === "string"
          ? await tx.query(`delete from public.playlist_tracks where playlist_id = $1 and track_id = $2 and id = $3 returning id`, [m.id, req.params.trackId, itemId])
          : await tx.query(`delete from public.playlist_tracks where playlist_id = $1 and track_id = $2 returning id`, [m.id, req.params.trackId])
      ).rows.length;
      if (gone === 0) throw noTrack();
      await renumber(
        tx,
        m.id,
        (await itemIds(tx, m.id)).map((r) => r.id),
      );
      return gone;
    });
    sendJson(res, 200, { removed });
  });

  // Copies another member's track (its file plays without decryption) into
  // the user's library, as a track of the user's own that remembers where
  // it came from. Saving it again answers the first copy.
  router.add("POST", "/api/playlists/:id/tracks/:trackId/save-to-library", async (req, res) => {
    const user = await requireUser(services, req);
    if (!UUID.test(req.params.trackId)) throw noTrack();
    const answer = await services.db.asOwner(async (tx) => {
      const m = await membership(tx, user.id, req.params.id);
      const r = await tx.query<{ id: string; user_id: string; storage_path: string; web_storage_path: string | null; encrypted: boolean }>(
        `select t.id, t.user_id, t.storage_path, t.web_storage_path, (t.encryption_version is not null or t.storage_path like '%.svxe') as encrypted
         from public.tracks t where t.id = $1 and exists (select 1 from public.playlist_tracks pt where pt.playlist_id = $2 and pt.track_id = t.id)`,
        [req.params.trackId, m.id],
      );
      const t = r.rows[0];
      // An item that opens the track to nobody else (another member put it
      // in by reference) is not the saver's to copy either.
      if (!t || !(await canPlayTrack(tx, user.id, t.id))) throw noTrack();
      if (t.user_id === user.id) throw fail(400, "This track is in your library already.", "own_track");
      const existing = await earlierCopy(tx, user.id, t.id);
      if (existing) return { status: 200, body: { track_id: existing, already_saved: true } };
      const source = t.encrypted ? t.web_storage_path : t.storage_path;
      if (!source) throw fail(400, "This track is encrypted. Save it from the app, which makes your own encrypted copy.", "encrypted");
      const id = await copyTrack(services, tx, {
        userId: user.id,
        sourceId: t.id,
        object: source,
        createdAt: now(),
        missing: () => fail(404, "This track's file is missing.", "file_missing"),
      });
      return { status: 201, body: { track_id: id, already_saved: false } };
    });
    sendJson(res, answer.status, answer.body);
  });

  // ?ids=<a,b,...> -> {owners: {<id>: {username, display_name, avatar_path}}}
  // for the playlists among them that the user may see.
  router.add("GET", "/api/playlist-owners", async (req, res) => {
    const user = await requireUser(services, req);
    const ids = [...new Set((req.url.searchParams.get("ids") ?? "").split(",").map((s) => s.trim()).filter((s) => UUID.test(s)))].slice(0, OWNERS_MAX);
    const owners = await services.db.asOwner(async (tx) => {
      if (ids.length === 0) return {};
      const r = await tx.query<{ id: string; username: string | null; display_name: string | null; avatar_path: string | null }>(
        `select p.id, ${faceColumns("o", "$2")}
         from public.playlists p left join public.profiles o on o.id = p.user_id
         where p.id = any($1::uuid[])
           and (p.user_id = $2 or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = $2))`,
        [ids, user.id],
      );
      return Object.fromEntries(r.rows.map((o) => [o.id, { username: o.username, display_name: o.display_name, avatar_path: o.avatar_path }]));
    });
    sendJson(res, 200, { owners });
  });
}
