// Profiles as people see them: the signed-in user's own profile with its
// counts and listening statistics, and anyone's public profile with its
// featured track and public playlists, whose tracks play as previews and
// can be saved to the visitor's own library as copies.
//
// Only what plays without decryption is ever shown or streamed to others:
// a plain track's file, or an encrypted track's web copy. A private
// profile shows its name and nothing else.
import type { Router } from "../http/router.js";
import { sendJson } from "../http/router.js";
import type { Services } from "../services.js";
import type { Tx } from "../db/database.js";
import { fail, optionalUser, readObject, requireUser, UUID, type SiteUser } from "./http.js";
import { USERNAME } from "./profile.js";
import { copyTrack, earlierCopy } from "./track-copy.js";

const DAY_MS = 86_400_000;
const TOP_LIMIT = 10;
export const STREAM_URL_SECONDS = 3600;

const noUser = () => fail(404, "User not found.", "not_found");
const noPlaylist = () => fail(404, "Couldn't find this playlist.", "not_found");
const noTrack = () => fail(404, "Couldn't find this track.", "not_found");

const iso = (d: Date | string | null) => (d === null ? null : new Date(d).toISOString());

// The file of a track that others may play: the web copy of an encrypted
// track (none without one), a plain track's own file.
export const WEB_PATH_SQL = `case when t.encryption_version is not null or t.storage_path like '%.svxe' then t.web_storage_path else t.storage_path end`;

export function publicUrl(services: Services, bucket: string, name: string | null): string | null {
  return name ? `${services.config.url}/storage/v1/object/public/${bucket}/${name}` : null;
}

function signedUrl(services: Services, name: string): string {
  const now = services.clock.nowSeconds();
  const token = services.signToken({ url: `tracks/${name}`, iat: now, exp: now + STREAM_URL_SECONDS });
  return `${services.config.url}/storage/v1/object/sign/tracks/${name}?token=${token}`;
}

interface TopTrack {
  id: string;
  title: string | null;
  cover_art_path: string | null;
  play_count: number;
}

// The tracks a user played most since `since` (all time without), each
// with its plays; `ownOnly` keeps the user's own tracks.
async function topTracks(tx: Tx, services: Services, userId: string, since: Date | null, ownOnly: boolean) {
  const r = await tx.query<TopTrack>(
    `select t.id, t.title, t.cover_art_path, count(*)::int as play_count
       from public.user_play_events e join public.tracks t on t.id = e.track_id
      where e.user_id = $1 and ($2::timestamptz is null or e.created_at >= $2) and (not $3::boolean or t.user_id = $1)
      group by t.id order by play_count desc, max(e.created_at) desc limit ${TOP_LIMIT}`,
    [userId, since, ownOnly],
  );
  return r.rows.map((t) => ({ id: t.id, title: t.title, cover_url: publicUrl(services, "covers", t.cover_art_path), play_count: t.play_count }));
}

// The user's playlists ranked by the user's plays of their tracks (a
// play counts for every playlist that holds the track); `publicOnly`
// keeps the public ones.
async function topPlaylists(tx: Tx, services: Services, userId: string, publicOnly: boolean) {
  const r = await tx.query<{ id: string; name: string; cover_art_path: string | null; play_count: number }>(
    `select p.id, p.name, p.cover_art_path, count(*)::int as play_count
       from public.playlists p
       join (select distinct playlist_id, track_id from public.playlist_tracks) pt on pt.playlist_id = p.id
       join public.user_play_events e on e.track_id = pt.track_id and e.user_id = $1
      where p.user_id = $1 and (not $2::boolean or p.is_public)
      group by p.id order by play_count desc, p.created_at desc limit ${TOP_LIMIT}`,
    [userId, publicOnly],
  );
  return r.rows.map((p) => ({ id: p.id, name: p.name, cover_url: publicUrl(services, "covers", p.cover_art_path), play_count: p.play_count }));
}

// Hours of the user's plays, by the played tracks' durations, to a tenth.
async function hoursListened(tx: Tx, userId: string): Promise<number> {
  const r = await tx.query<{ seconds: string | null }>(
    `select sum(coalesce(t.duration, 0))::bigint as seconds from public.user_play_events e join public.tracks t on t.id = e.track_id where e.user_id = $1`,
    [userId],
  );
  return Math.round(Number(r.rows[0]?.seconds ?? 0) / 360) / 10;
}

interface ProfileRow {
  id: string;
  username: string | null;
  display_name: string | null;
  bio: string | null;
  avatar_path: string | null;
  created_at: Date;
  is_public: boolean;
  show_top_tracks: boolean;
  show_top_playlists: boolean;
  show_hours: boolean;
  featured_track_id: string | null;
}

async function profileByName(tx: Tx, username: string): Promise<ProfileRow | undefined> {
  if (!USERNAME.test(username)) return undefined;
  return (await tx.query<ProfileRow>(`select * from public.profiles where lower(username) = lower($1)`, [username])).rows[0];
}

interface WebTrack {
  id: string;
  user_id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  year: number | null;
  bpm: number | null;
  format: string | null;
  duration: number | null;
  bitrate: number | null;
  original_filename: string | null;
  cover_art_path: string | null;
  web_path: string | null;
}

const WEB_TRACK_COLUMNS = `t.id, t.user_id, t.title, t.artist, t.album, t.year, t.bpm, t.format, t.duration, t.bitrate, t.original_filename, t.cover_art_path, ${WEB_PATH_SQL} as web_path`;

// The featured track of a public profile, when others may play it.
async function featuredOf(tx: Tx, p: ProfileRow): Promise<WebTrack | undefined> {
  if (!p.is_public || !p.featured_track_id) return undefined;
  const t = (await tx.query<WebTrack>(`select ${WEB_TRACK_COLUMNS} from public.tracks t where t.id = $1 and t.user_id = $2`, [p.featured_track_id, p.id])).rows[0];
  return t?.web_path ? t : undefined;
}

// A public playlist of a public profile, with the tracks others may play.
async function publicPlaylist(tx: Tx, playlistId: string): Promise<{ id: string; name: string; user_id: string; tracks: WebTrack[] } | undefined> {
  if (!UUID.test(playlistId)) return undefined;
  const p = (
    await tx.query<{ id: string; name: string; user_id: string }>(
      `select pl.id, pl.name, pl.user_id from public.playlists pl join public.profiles pr on pr.id = pl.user_id
        where pl.id = $1 and pl.is_public and pr.is_public`,
      [playlistId],
    )
  ).rows[0];
  if (!p) return undefined;
  const tracks = (
    await tx.query<WebTrack>(
      `select ${WEB_TRACK_COLUMNS} from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id
        where pt.playlist_id = $1 and private.shown_through_playlist(pt.playlist_id, t.id) order by pt.position, pt.created_at`,
      [p.id],
    )
  ).rows.filter((t) => t.web_path);
  return { ...p, tracks };
}

// The user's copy of a playable track: an earlier copy of the same source,
// else a new one of its playable file.
async function libraryCopy(tx: Tx, services: Services, userId: string, src: WebTrack): Promise<string> {
  return (
    (await earlierCopy(tx, userId, src.id)) ??
    (await copyTrack(services, tx, { userId, sourceId: src.id, object: src.web_path!, missing: () => fail(404, "This track's file is gone.", "not_found") }))
  );
}

async function signedInSaver(services: Services, req: Parameters<typeof optionalUser>[1]): Promise<SiteUser> {
  const user = await optionalUser(services, req).catch(() => undefined);
  if (!user) throw fail(401, "Sign in to save.", "not_signed_in");
  return user;
}

export function registerProfilesRoutes(router: Router, services: Services): void {
  const since = (days: number) => new Date(services.clock.now() - days * DAY_MS);

  router.add("GET", "/api/profile", async (req, res) => {
    const user = await requireUser(services, req);
    const out = await services.db.asOwner(async (tx) => {
      const p = (
        await tx.query<ProfileRow>(`select username, display_name, bio, avatar_path, created_at from public.profiles where id = $1`, [user.id])
      ).rows[0];
      if (!p) return undefined;
      const counts = (
        await tx.query<{ track_count: number; playlist_count: number; play_count: number }>(
          `select (select count(*) from public.tracks where user_id = $1)::int as track_count,
                  (select count(*) from public.playlists where user_id = $1)::int as playlist_count,
                  (select count(*) from public.user_play_events where user_id = $1)::int as play_count`,
          [user.id],
        )
      ).rows[0];
      return {
        profile: { username: p.username, display_name: p.display_name, bio: p.bio, avatar_path: p.avatar_path, created_at: iso(p.created_at) },
        stats: counts,
      };
    });
    if (!out) throw fail(404, "Your profile could not be found.", "no_profile");
    sendJson(res, 200, out);
  });

  router.add("GET", "/api/profile/stats", async (req, res) => {
    const user = await requireUser(services, req);
    const out = await services.db.asOwner(async (tx) => {
      const saves = await tx.query<{ n: number }>(
        `select count(s.*)::int as n from public.profiles p join public.featured_track_saves s on s.track_id = p.featured_track_id where p.id = $1`,
        [user.id],
      );
      return {
        top_tracks_week: await topTracks(tx, services, user.id, since(7), false),
        top_tracks_month: await topTracks(tx, services, user.id, since(30), false),
        top_tracks_year: await topTracks(tx, services, user.id, since(365), false),
        top_playlists: await topPlaylists(tx, services, user.id, false),
        hours_listened: await hoursListened(tx, user.id),
        featured_track_saves: saves.rows[0]?.n ?? 0,
      };
    });
    sendJson(res, 200, out);
  });

  // Playlist routes first: "playlist" is also a well-formed username.
  router.add("GET", "/api/public-profile/playlist/:id", async (req, res) => {
    const list = await services.db.asOwner((tx) => publicPlaylist(tx, req.params.id));
    if (!list) throw noPlaylist();
    sendJson(res, 200, {
      tracks: list.tracks.map((t) => ({ id: t.id, title: t.title, artist: t.artist, cover_url: publicUrl(services, "covers", t.cover_art_path), duration: t.duration })),
    });
  });

  router.add("POST", "/api/public-profile/playlist/:id/stream", async (req, res) => {
    const body = await readObject(req);
    const list = await services.db.asOwner((tx) => publicPlaylist(tx, req.params.id));
    if (!list) throw noPlaylist();
    const track = list.tracks.find((t) => t.id === body.track_id);
    if (!track) throw noTrack();
    sendJson(res, 200, { url: signedUrl(services, track.web_path!) });
  });

  // The playlist and copies of its playable tracks in the visitor's library;
  // saved once per visitor.
  router.add("POST", "/api/public-profile/playlist/:id/save", async (req, res) => {
    const user = await signedInSaver(services, req);
    const out = await services.db.asOwner(async (tx) => {
      const list = await publicPlaylist(tx, req.params.id);
      if (!list) throw noPlaylist();
      if (list.user_id === user.id) throw fail(400, "This playlist is already yours.", "own_playlist");
      const prior = (
        await tx.query<{ saved_playlist_id: string }>(
          `select s.saved_playlist_id from public.playlist_saves s join public.playlists p on p.id = s.saved_playlist_id
            where s.playlist_id = $1 and s.user_id = $2`,
          [list.id, user.id],
        )
      ).rows[0];
      if (prior) return { playlist_id: prior.saved_playlist_id, already_saved: true };
      const created = (
        await tx.query<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, $2) returning id`, [user.id, list.name])
      ).rows[0];
      let position = 0;
      for (const t of list.tracks) {
        const copy = await libraryCopy(tx, services, user.id, t);
        await tx.query(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)`, [created.id, copy, position++]);
      }
      await tx.query(
        `insert into public.playlist_saves (playlist_id, user_id, saved_playlist_id) values ($1, $2, $3)
         on conflict (playlist_id, user_id) do update set saved_playlist_id = excluded.saved_playlist_id, created_at = now()`,
        [list.id, user.id, created.id],
      );
      return { playlist_id: created.id, already_saved: false };
    });
    sendJson(res, 200, out);
  });

  router.add("GET", "/api/public-profile/:username", async (req, res) => {
    const out = await services.db.asOwner(async (tx) => {
      const p = await profileByName(tx, req.params.username);
      if (!p || !p.username) return undefined;
      const base = { found: true, username: p.username, is_public: p.is_public };
      if (!p.is_public) {
        return { ...base, display_name: null, bio: null, avatar_url: null, created_at: null, featured_track: null, public_playlists: [], top_tracks: null, top_playlists: null, hours_listened: null };
      }
      const featured = await featuredOf(tx, p);
      const saves = featured
        ? (await tx.query<{ n: number }>(`select count(*)::int as n from public.featured_track_saves where track_id = $1`, [featured.id])).rows[0].n
        : 0;
      const playlists = await tx.query<{ id: string; name: string; cover_art_path: string | null; track_count: number }>(
        `select pl.id, pl.name, pl.cover_art_path,
                (select count(*) from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id
                  where pt.playlist_id = pl.id and (${WEB_PATH_SQL}) is not null)::int as track_count
           from public.playlists pl where pl.user_id = $1 and pl.is_public order by pl.created_at desc`,
        [p.id],
      );
      return {
        ...base,
        display_name: p.display_name,
        bio: p.bio,
        avatar_url: publicUrl(services, "avatars", p.avatar_path),
        created_at: iso(p.created_at),
        featured_track: featured
          ? { title: featured.title, artist: featured.artist, cover_url: publicUrl(services, "covers", featured.cover_art_path), save_count: saves }
          : null,
        public_playlists: playlists.rows.map((l) => ({ id: l.id, name: l.name, cover_url: publicUrl(services, "covers", l.cover_art_path), track_count: l.track_count })),
        // Only the owner's own tracks: others' titles are theirs to show.
        top_tracks: p.show_top_tracks ? await topTracks(tx, services, p.id, null, true) : null,
        top_playlists: p.show_top_playlists ? await topPlaylists(tx, services, p.id, true) : null,
        hours_listened: p.show_hours ? await hoursListened(tx, p.id) : null,
      };
    });
    if (!out) throw noUser();
    sendJson(res, 200, out);
  });

  router.add("GET", "/api/public-profile/:username/featured/stream", async (req, res) => {
    const track = await services.db.asOwner(async (tx) => {
      const p = await profileByName(tx, req.params.username);
      return p ? featuredOf(tx, p) : undefined;
    });
    if (!track) throw noTrack();
    sendJson(res, 200, { url: signedUrl(services, track.web_path!) });
  });

  router.add("POST", "/api/public-profile/:username/featured/save", async (req, res) => {
    const user = await signedInSaver(services, req);
    const out = await services.db.asOwner(async (tx) => {
      const p = await profileByName(tx, req.params.username);
      const track = p ? await featuredOf(tx, p) : undefined;
      if (!track) throw noTrack();
      if (track.user_id === user.id) throw fail(400, "This track is already yours.", "own_track");
      const copy = await libraryCopy(tx, services, user.id, track);
      const r = await tx.query(
        `insert into public.featured_track_saves (track_id, user_id, saved_track_id) values ($1, $2, $3) on conflict (track_id, user_id) do nothing`,
        [track.id, user.id, copy],
      );
      return { already_saved: r.affectedRows === 0, track_id: copy };
    });
    sendJson(res, 200, out);
  });
}
