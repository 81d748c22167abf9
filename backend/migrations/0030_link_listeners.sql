-- Access through a playlist's link lasts only while the link stands as it
-- was, and reaches only what the link's owner put in.
--
-- A visitor of a public link who saves the playlist is recorded as a
-- listener (through_public), so that the owner's device wraps the keys the
-- visitor's own encrypted copies are made with. That record counts only
-- while the link is public: making the link private ends it, as resetting
-- or deleting the link ends every request made through it (the site
-- deletes them). An approval the owner gave, or a right PIN, is not marked.

alter table public.link_access_requests add column through_public boolean not null default false;

-- Approvals standing on a link that is public now came from visitors of
-- the public link (requests are not made while a link is public).
update public.link_access_requests r set through_public = true
from public.playlist_share_links l
where r.playlist_id = l.playlist_id and l.is_public and r.status = 'approved';

-- What a playlist shows to people who reach it only through the playlist
-- itself (its link, its public page): the items whose track the playlist's
-- owner owns and put in. An item someone else put in by reference opens
-- nothing to them.
create function private.shown_through_playlist(p_playlist_id uuid, p_track_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (
    select 1 from public.playlist_tracks pt
    join public.playlists p on p.id = pt.playlist_id
    join public.tracks t on t.id = pt.track_id
    where pt.playlist_id = p_playlist_id and pt.track_id = p_track_id
      and t.user_id = p.user_id and pt.added_by = t.user_id
  )
$$;
revoke execute on function private.shown_through_playlist(uuid, uuid) from public;

create or replace function private.may_play_track(p_user_id uuid, p_track_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select p_user_id is not null and exists (
    select 1 from public.tracks t
    where t.id = p_track_id
      and (
        t.user_id = p_user_id
        or exists (
          select 1 from public.track_user_shares s
          where s.track_id = t.id and s.owner_user_id = t.user_id and s.recipient_user_id = p_user_id
            and s.status = 'accepted'
        )
        or exists (
          select 1 from public.playlist_tracks pt
          join public.playlists p on p.id = pt.playlist_id
          where pt.track_id = t.id and pt.added_by = t.user_id
            and (
              p.user_id = p_user_id
              or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = p_user_id)
              or (
                p.user_id = t.user_id
                and exists (
                  select 1 from public.playlist_share_links l
                  join public.link_access_requests r on r.playlist_id = l.playlist_id
                  where l.playlist_id = p.id and r.requester_user_id = p_user_id and r.status = 'approved'
                    and (l.is_public or not r.through_public)
                )
              )
            )
        )
      )
  )
$$;

-- A link made private takes back the keys of its public listeners.
create trigger playlist_share_links_drop_grants after update of is_public
  on public.playlist_share_links for each row execute function private.drop_grants_of_playlist();

-- The owner's name on "Shared with you" as others see it: a private
-- profile shows its username alone.
create or replace function public.get_tracks_shared_with_me()
returns table (share_id uuid, shared_at timestamptz, owner_username text, owner_display_name text, track jsonb)
language sql stable security definer set search_path = public, pg_temp as $$
  select s.id, s.created_at, p.username, case when p.is_public then p.display_name end,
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
