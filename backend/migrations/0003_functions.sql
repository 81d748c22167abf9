-- The functions the page calls (POST /rest/v1/rpc/<name>). They run as their
-- owner, past the tables' policies, so each one checks the caller
-- (auth.uid()) itself and answers only what that caller may see.

-- The tracks among p_track_ids that the caller may play: its own, those
-- shared with it (accepted), and those in a playlist it owns or
-- collaborates on.
create function public.get_accessible_tracks(p_track_ids uuid[]) returns setof public.tracks
language sql stable security definer set search_path = public, pg_temp as $$
  select t.*
  from public.tracks t
  where t.id = any (p_track_ids) and private.can_play_track(t.id)
  order by t.created_at desc, t.id
$$;

-- The key grants the caller still owes: for each of its encrypted tracks and
-- each person who may play it (an accepted share, the owner or a
-- collaborator of a playlist holding it) and has published a key, unless a
-- grant for the track's current file and the person's current key exists.
create function public.missing_track_key_grants()
returns table (track_id uuid, file_id uuid, recipient_user_id uuid, recipient_key_id uuid, recipient_public_key text)
language sql stable security definer set search_path = public, pg_temp as $$
  with mine as (
    select t.id, t.file_id
    from public.tracks t
    where t.user_id = auth.uid() and t.key_id is not null and t.file_id is not null
  ),
  recipients as (
    select s.track_id, s.recipient_user_id as user_id
    from public.track_user_shares s
    join mine m on m.id = s.track_id
    where s.status = 'accepted'
    union
    select pt.track_id, p.user_id
    from public.playlist_tracks pt
    join mine m on m.id = pt.track_id
    join public.playlists p on p.id = pt.playlist_id
    union
    select pt.track_id, c.user_id
    from public.playlist_tracks pt
    join mine m on m.id = pt.track_id
    join public.playlist_collaborators c on c.playlist_id = pt.playlist_id
  )
  select r.track_id, m.file_id, r.user_id, k.key_id, k.public_key
  from recipients r
  join mine m on m.id = r.track_id
  join public.user_keys k on k.user_id = r.user_id
  where r.user_id <> auth.uid()
    and not exists (
      select 1 from public.track_key_grants g
      where g.track_id = r.track_id
        and g.recipient_user_id = r.user_id
        and g.file_id = m.file_id
        and g.recipient_key_id = k.key_id
    )
  order by r.track_id, r.user_id
$$;

-- The tracks shared with the caller and accepted, newest share first, with
-- the owner's names.
create function public.get_tracks_shared_with_me()
returns table (share_id uuid, shared_at timestamptz, owner_username text, owner_display_name text, track jsonb)
language sql stable security definer set search_path = public, pg_temp as $$
  select s.id, s.created_at, p.username, p.display_name,
         jsonb_build_object(
           'id', t.id, 'title', t.title, 'artist', t.artist, 'album', t.album, 'storage_path', t.storage_path,
           'format', t.format, 'duration', t.duration, 'cover_art_path', t.cover_art_path,
           'encryption_version', t.encryption_version, 'web_storage_path', t.web_storage_path)
  from public.track_user_shares s
  join public.tracks t on t.id = s.track_id
  left join public.profiles p on p.id = t.user_id
  where s.recipient_user_id = auth.uid() and s.status = 'accepted'
  order by s.created_at desc, s.id
$$;

-- The items of a playlist in position order, with the tracks of every
-- member, for its owner and its collaborators; nothing for anyone else.
create function public.get_playlist_tracks(p_playlist_id uuid)
returns table (
  playlist_track_id uuid, sort_position integer, track_id uuid, track_user_id uuid, title text, artist text,
  album text, duration integer, format text, bitrate integer, file_size bigint, storage_path text,
  cover_art_path text, year integer, original_filename text
)
language sql stable security definer set search_path = public, pg_temp as $$
  select pt.id, pt.position, t.id, t.user_id, t.title, t.artist, t.album, t.duration, t.format, t.bitrate,
         t.file_size, t.storage_path, t.cover_art_path, t.year, t.original_filename
  from public.playlist_tracks pt
  join public.tracks t on t.id = pt.track_id
  where pt.playlist_id = p_playlist_id and private.is_playlist_member(p_playlist_id)
  order by pt.position, pt.created_at, pt.id
$$;

revoke execute on function public.get_accessible_tracks(uuid[]), public.missing_track_key_grants(),
  public.get_tracks_shared_with_me(), public.get_playlist_tracks(uuid) from public, anon;
grant execute on function public.get_accessible_tracks(uuid[]), public.missing_track_key_grants(),
  public.get_tracks_shared_with_me(), public.get_playlist_tracks(uuid) to authenticated, service_role;
