-- Access to a track stays its owner's to give. Someone other than the
-- owner may play a track (read its row through the functions, read its
-- objects, record plays) and is owed a key grant for it only while a
-- decision of the owner's stands:
--   an accepted direct share made by the owner (approving someone through
--     the owner's encrypted link makes one);
--   membership (owner or collaborator) of a playlist into which the owner
--     put the track;
--   an approved request for the link of the owner's own playlist into
--     which the owner put the track, while that link exists.
-- Nothing a listener does passes it on: a track another user put into a
-- playlist by reference opens it to nobody, and a saved copy of an
-- encrypted track is the saver's own upload. When a decision ends (the
-- item removed, the share stopped, the link deleted, the member gone),
-- the grants it called for are deleted at once and never owed again.

-- Who put an item into its playlist. Only an item that its track's owner
-- put there opens the track to the playlist's members. An insert that does
-- not say counts as the playlist owner's, which opens nothing but the
-- owner's own tracks.
alter table public.playlist_tracks add column added_by uuid references auth.users (id) on delete set null;

-- The items of before: the track's owner put them in where the owner is a
-- member of the playlist; anything else counts as the playlist owner's.
update public.playlist_tracks pt
set added_by = case
    when t.user_id = p.user_id
      or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = t.user_id)
    then t.user_id
    else p.user_id
  end
from public.tracks t, public.playlists p
where t.id = pt.track_id and p.id = pt.playlist_id;

create function private.default_item_adder() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if new.added_by is null then
    select p.user_id into new.added_by from public.playlists p where p.id = new.playlist_id;
  end if;
  return new;
end
$$;
create trigger playlist_tracks_default_adder before insert on public.playlist_tracks
  for each row execute function private.default_item_adder();

-- The rule above, for any user: whether p_user_id may play p_track_id.
create function private.may_play_track(p_user_id uuid, p_track_id uuid) returns boolean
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
                )
              )
            )
        )
      )
  )
$$;

-- The caller's side of the same rule: the storage policy, the play events
-- and get_accessible_tracks go through it.
create or replace function private.can_play_track(p_track_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select private.may_play_track(auth.uid(), p_track_id)
$$;

revoke execute on function private.may_play_track(uuid, uuid), private.default_item_adder() from public;
grant execute on function private.may_play_track(uuid, uuid) to authenticated;

-- The key grants the caller owes: for each of its encrypted tracks, each
-- person the rule lets play it who has published a key, unless a grant for
-- the track's current file and the person's current key exists. The
-- candidates are everyone a share, a playlist holding the track or a link
-- request names; the rule itself decides.
create or replace function public.missing_track_key_grants()
returns table (track_id uuid, file_id uuid, recipient_user_id uuid, recipient_key_id uuid, recipient_public_key text)
language sql stable security definer set search_path = public, pg_temp as $$
  with mine as (
    select t.id, t.file_id
    from public.tracks t
    where t.user_id = auth.uid() and t.key_id is not null and t.file_id is not null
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

-- Shares count only as their track's owner made them.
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
  where s.recipient_user_id = auth.uid() and s.status = 'accepted'
  order by s.created_at desc, s.id
$$;

-- A playlist's items for its members: only those whose track the caller
-- may play, so that an item put in by reference shows nobody else's row.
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
    and private.may_play_track(auth.uid(), t.id)
  order by pt.position, pt.created_at, pt.id
$$;

-- The items a member reads directly (counts, what is in already) are those
-- the functions show.
alter policy "members read playlist items" on public.playlist_tracks
  using (private.is_playlist_member(playlist_id) and private.can_play_track(track_id));

-- A grant is stored only for someone the rule lets play the track, so that
-- a grant pass that read its list before a decision ended does not bring
-- the key back.
alter policy "owner grants keys of own tracks" on public.track_key_grants
  with check (
    granter_user_id = auth.uid()
    and exists (select 1 from public.tracks t where t.id = track_id and t.user_id = auth.uid())
    and private.may_play_track(recipient_user_id, track_id)
  );
alter policy "owner replaces grants of own tracks" on public.track_key_grants
  using (granter_user_id = auth.uid())
  with check (
    granter_user_id = auth.uid()
    and exists (select 1 from public.tracks t where t.id = track_id and t.user_id = auth.uid())
    and private.may_play_track(recipient_user_id, track_id)
  );

-- Deletes the grants of these tracks whose recipients the rule no longer
-- lets play them.
create function private.drop_unowed_grants(p_track_ids uuid[]) returns void
language sql volatile security definer set search_path = public, pg_temp as $$
  delete from public.track_key_grants g
  where g.track_id = any (p_track_ids) and not private.may_play_track(g.recipient_user_id, g.track_id)
$$;

-- After an item or a share changed or went: its track.
create function private.drop_grants_of_track() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform private.drop_unowed_grants(array[old.track_id]);
  return null;
end
$$;

-- After a member or a link request changed or went: every track of the
-- playlist.
create function private.drop_grants_of_playlist() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if old.playlist_id is not null then
    perform private.drop_unowed_grants(array(select pt.track_id from public.playlist_tracks pt where pt.playlist_id = old.playlist_id));
  end if;
  return null;
end
$$;

revoke execute on function private.drop_unowed_grants(uuid[]), private.drop_grants_of_track(),
  private.drop_grants_of_playlist() from public;

create trigger playlist_tracks_drop_grants after delete or update of playlist_id, track_id, added_by
  on public.playlist_tracks for each row execute function private.drop_grants_of_track();
create trigger track_user_shares_drop_grants after delete or update of track_id, owner_user_id, recipient_user_id, status
  on public.track_user_shares for each row execute function private.drop_grants_of_track();
create trigger playlist_collaborators_drop_grants after delete or update of playlist_id, user_id
  on public.playlist_collaborators for each row execute function private.drop_grants_of_playlist();
create trigger link_access_requests_drop_grants after delete or update of playlist_id, requester_user_id, status
  on public.link_access_requests for each row execute function private.drop_grants_of_playlist();

-- Grants made before this rule for people it does not let in.
delete from public.track_key_grants g where not private.may_play_track(g.recipient_user_id, g.track_id);
