-- Who reaches which row. The API roles hold every privilege on the tables of
-- schema public by default; here each table gets row-level security, its
-- policies, and privileges cut down to what a client may do directly. The
-- rest goes through the web site's API, which writes with its own rights.
--
-- Access in short:
--   tracks                  the owner only (others' tracks come through the
--                           functions of 0003)
--   user_keys               the owner
--   track_key_grants        the recipient reads; the track's owner grants
--   profiles                the owner reads, and sets the featured track
--   playlists               the owner and collaborators read; the owner
--                           edits the description
--   playlist_tracks         the playlist's owner and collaborators read
--   playlist_collaborators  the member's own rows; the playlist's owner
--   track_user_shares       the recipient reads and removes; the owner reads
--   notifications           the recipient reads
--   user_play_events        a user records plays of tracks it may play

-- Helpers for the policies, outside the schema the API serves. They run as
-- their owner so that a policy of one table can look at another without
-- that table's policies looking back (which would recurse).
create schema private;
grant usage on schema private to authenticated;

-- The caller owns the playlist, or collaborates on it.
create function private.is_playlist_member(p_playlist_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.playlists p where p.id = p_playlist_id and p.user_id = auth.uid())
      or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p_playlist_id and c.user_id = auth.uid())
$$;

create function private.owns_playlist(p_playlist_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.playlists p where p.id = p_playlist_id and p.user_id = auth.uid())
$$;

-- The caller may play the track: it owns it, it was shared with the caller
-- and accepted, or it stands in a playlist the caller owns or collaborates
-- on.
create function private.can_play_track(p_track_id uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select auth.uid() is not null and exists (
    select 1 from public.tracks t
    where t.id = p_track_id
      and (
        t.user_id = auth.uid()
        or exists (
          select 1 from public.track_user_shares s
          where s.track_id = t.id and s.recipient_user_id = auth.uid() and s.status = 'accepted'
        )
        or exists (
          select 1 from public.playlist_tracks pt
          join public.playlists p on p.id = pt.playlist_id
          where pt.track_id = t.id
            and (
              p.user_id = auth.uid()
              or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = auth.uid())
            )
        )
      )
  )
$$;

revoke execute on all functions in schema private from public;
grant execute on all functions in schema private to authenticated;

-- Nothing here is for anonymous callers; and no client truncates, or makes
-- references or triggers on these tables.
revoke all on public.tracks, public.user_keys, public.track_key_grants, public.profiles, public.playlists,
  public.playlist_tracks, public.playlist_collaborators, public.track_user_shares, public.notifications,
  public.user_play_events from anon;
revoke truncate, references, trigger on public.tracks, public.user_keys, public.track_key_grants, public.profiles,
  public.playlists, public.playlist_tracks, public.playlist_collaborators, public.track_user_shares,
  public.notifications, public.user_play_events from authenticated;

-- tracks ------------------------------------------------------------------
alter table public.tracks enable row level security;
create policy "owner reads tracks" on public.tracks for select to authenticated
  using (user_id = auth.uid());
create policy "owner adds tracks" on public.tracks for insert to authenticated
  with check (user_id = auth.uid());
create policy "owner updates tracks" on public.tracks for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
create policy "owner deletes tracks" on public.tracks for delete to authenticated
  using (user_id = auth.uid());
-- The counters and the public flag are the site's; edits of the tags go
-- through the site too. Directly a client sets the duplicate tag, the web
-- copy, and what a saved copy came from.
revoke insert, update on public.tracks from authenticated;
grant insert (id, user_id, title, artist, album, year, bpm, format, duration, bitrate, file_size, storage_path,
  original_filename, cover_art_path, encryption_version, key_id, file_id, wrapped_file_key, chunk_size,
  plaintext_size, encrypted_size, web_storage_path, web_enabled_at, content_hash, source_track_id)
  on public.tracks to authenticated;
grant update (content_hash, web_storage_path, web_enabled_at, source_track_id, cover_art_path)
  on public.tracks to authenticated;

-- user_keys ---------------------------------------------------------------
alter table public.user_keys enable row level security;
create policy "owner reads keys" on public.user_keys for select to authenticated
  using (user_id = auth.uid());
create policy "owner adds keys" on public.user_keys for insert to authenticated
  with check (user_id = auth.uid());
create policy "owner updates keys" on public.user_keys for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
revoke delete on public.user_keys from authenticated;

-- track_key_grants --------------------------------------------------------
-- The upsert of the owner's grants reads the existing row too, so the
-- granter sees its own grants.
alter table public.track_key_grants enable row level security;
create policy "recipient and granter read grants" on public.track_key_grants for select to authenticated
  using (recipient_user_id = auth.uid() or granter_user_id = auth.uid());
create policy "owner grants keys of own tracks" on public.track_key_grants for insert to authenticated
  with check (
    granter_user_id = auth.uid()
    and exists (select 1 from public.tracks t where t.id = track_id and t.user_id = auth.uid())
  );
create policy "owner replaces grants of own tracks" on public.track_key_grants for update to authenticated
  using (granter_user_id = auth.uid())
  with check (
    granter_user_id = auth.uid()
    and exists (select 1 from public.tracks t where t.id = track_id and t.user_id = auth.uid())
  );
revoke delete on public.track_key_grants from authenticated;

-- profiles ----------------------------------------------------------------
alter table public.profiles enable row level security;
create policy "owner reads profile" on public.profiles for select to authenticated
  using (id = auth.uid());
create policy "owner features own track" on public.profiles for update to authenticated
  using (id = auth.uid())
  with check (
    id = auth.uid()
    and (featured_track_id is null
         or exists (select 1 from public.tracks t where t.id = featured_track_id and t.user_id = auth.uid()))
  );
revoke insert, update, delete on public.profiles from authenticated;
grant update (featured_track_id) on public.profiles to authenticated;

-- playlists ---------------------------------------------------------------
alter table public.playlists enable row level security;
create policy "members read playlists" on public.playlists for select to authenticated
  using (user_id = auth.uid() or private.is_playlist_member(id));
create policy "owner describes playlist" on public.playlists for update to authenticated
  using (user_id = auth.uid()) with check (user_id = auth.uid());
revoke insert, update, delete on public.playlists from authenticated;
grant update (description) on public.playlists to authenticated;

-- playlist_tracks ---------------------------------------------------------
alter table public.playlist_tracks enable row level security;
create policy "members read playlist items" on public.playlist_tracks for select to authenticated
  using (private.is_playlist_member(playlist_id));
revoke insert, update, delete on public.playlist_tracks from authenticated;

-- playlist_collaborators --------------------------------------------------
alter table public.playlist_collaborators enable row level security;
create policy "member and owner read collaborators" on public.playlist_collaborators for select to authenticated
  using (user_id = auth.uid() or private.owns_playlist(playlist_id));
revoke insert, update, delete on public.playlist_collaborators from authenticated;

-- track_user_shares -------------------------------------------------------
alter table public.track_user_shares enable row level security;
create policy "recipient and owner read shares" on public.track_user_shares for select to authenticated
  using (recipient_user_id = auth.uid() or owner_user_id = auth.uid());
create policy "recipient removes share" on public.track_user_shares for delete to authenticated
  using (recipient_user_id = auth.uid());
revoke insert, update on public.track_user_shares from authenticated;

-- notifications -----------------------------------------------------------
alter table public.notifications enable row level security;
create policy "recipient reads notifications" on public.notifications for select to authenticated
  using (user_id = auth.uid());
revoke insert, update, delete on public.notifications from authenticated;

-- user_play_events --------------------------------------------------------
alter table public.user_play_events enable row level security;
create policy "player records plays" on public.user_play_events for insert to authenticated
  with check (user_id = auth.uid() and private.can_play_track(track_id));
revoke select, update, delete on public.user_play_events from authenticated;

-- Realtime: the notification feed and a playlist's own channel.
alter publication supabase_realtime add table public.notifications, public.playlists, public.playlist_tracks;
