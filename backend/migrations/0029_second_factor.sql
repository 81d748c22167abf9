-- The second factor as a lock, not only a screen: a user who has a verified
-- second factor reaches nothing of the account with a session below aal2
-- (signed in with the password alone, or through a recovery code). Until
-- the factor is verified in the session, only what finishing or abandoning
-- the sign-in needs answers (the authentication service's own factor list,
-- challenge, verify and sign-out). A user without a factor is unaffected.
--
-- Every table a client reaches, and storage.objects, gets a restrictive
-- policy that every other policy is and-ed with; the functions the page
-- calls, which run past the policies, ask the same question themselves.

-- Whether the caller's session is good enough for the account: aal2, or an
-- account with no verified factor (and any caller without a user).
create function private.second_factor_ok() returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select auth.uid() is null
      or coalesce(auth.jwt() ->> 'aal', '') = 'aal2'
      or not exists (select 1 from auth.mfa_factors f where f.user_id = auth.uid() and f.status = 'verified')
$$;
revoke execute on function private.second_factor_ok() from public;
grant execute on function private.second_factor_ok() to authenticated;

do $$
declare
  t text;
begin
  foreach t in array array[
    'public.tracks', 'public.user_keys', 'public.track_key_grants', 'public.profiles', 'public.playlists',
    'public.playlist_tracks', 'public.playlist_collaborators', 'public.track_user_shares', 'public.notifications',
    'public.user_play_events', 'storage.objects'
  ] loop
    execute format(
      'create policy "second factor first" on %s as restrictive for all to authenticated
         using ((select private.second_factor_ok())) with check ((select private.second_factor_ok()))',
      t);
  end loop;
end
$$;

-- The caller's side of the owner-access rule and playlist membership, which
-- the functions below and the storage policy go through.
create or replace function private.can_play_track(p_track_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select private.second_factor_ok() and private.may_play_track(auth.uid(), p_track_id)
$$;

create or replace function private.is_playlist_member(p_playlist_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select private.second_factor_ok() and (
    exists (select 1 from public.playlists p where p.id = p_playlist_id and p.user_id = auth.uid())
    or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p_playlist_id and c.user_id = auth.uid()))
$$;

create or replace function public.get_playlist_tracks(p_playlist_id uuid)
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
    and private.can_play_track(t.id)
  order by pt.position, pt.created_at, pt.id
$$;

create or replace function public.missing_track_key_grants()
returns table (track_id uuid, file_id uuid, recipient_user_id uuid, recipient_key_id uuid, recipient_public_key text)
language sql stable security definer set search_path = public, pg_temp as $$
  with mine as (
    select t.id, t.file_id
    from public.tracks t
    where t.user_id = auth.uid() and t.key_id is not null and t.file_id is not null and private.second_factor_ok()
  ),
  held as (
    select pt.track_id, pt.playlist_id
    from public.playlist_tracks pt
    join mine m on m.id = pt.track_id
  ),
  recipients as (
    select s.track_id, s.recipient_user_id as user_id
    from public.track_user_shares s
    join mine m on m.id = s.track_id
    union
    select h.track_id, p.user_id
    from held h
    join public.playlists p on p.id = h.playlist_id
    union
    select h.track_id, c.user_id
    from held h
    join public.playlist_collaborators c on c.playlist_id = h.playlist_id
    union
    select h.track_id, r.requester_user_id
    from held h
    join public.link_access_requests r on r.playlist_id = h.playlist_id
  )
  select r.track_id, m.file_id, r.user_id, k.key_id, k.public_key
  from recipients r
  join mine m on m.id = r.track_id
  join public.user_keys k on k.user_id = r.user_id
  where r.user_id <> auth.uid()
    and private.may_play_track(r.user_id, r.track_id)
    and not exists (
      select 1 from public.track_key_grants g
      where g.track_id = r.track_id
        and g.recipient_user_id = r.user_id
        and g.file_id = m.file_id
        and g.recipient_key_id = k.key_id
    )
  order by r.track_id, r.user_id
$$;

create or replace function public.get_tracks_shared_with_me()
returns table (share_id uuid, shared_at timestamptz, owner_username text, owner_display_name text, track jsonb)
language sql stable security definer set search_path = public, pg_temp as $$
  select s.id, s.created_at, p.username, p.display_name,
         jsonb_build_object(
           'id', t.id, 'title', t.title, 'artist', t.artist, 'album', t.album, 'storage_path', t.storage_path,
           'format', t.format, 'duration', t.duration, 'cover_art_path', t.cover_art_path,
           'encryption_version', t.encryption_version, 'web_storage_path', t.web_storage_path)
  from public.track_user_shares s
  join public.tracks t on t.id = s.track_id and t.user_id = s.owner_user_id
  left join public.profiles p on p.id = t.user_id
  where s.recipient_user_id = auth.uid() and s.status = 'accepted' and private.second_factor_ok()
  order by s.created_at desc, s.id
$$;
