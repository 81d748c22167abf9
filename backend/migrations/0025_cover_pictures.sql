-- Cover pictures are their row's owner's. A track or a playlist names a
-- picture in its own owner's folder of the bucket "covers", or none, so
-- that no row can point at another user's picture (which the site would
-- then remove with the row); a saved copy gets a picture of its own. The
-- rule is checked whenever the path is set or changed: rows written before
-- it keep what they name, and stay editable.
create function private.cover_in_own_folder() returns trigger
language plpgsql set search_path = public, pg_temp as $$
begin
  if new.cover_art_path is not null
     and (tg_op = 'INSERT' or new.cover_art_path is distinct from old.cover_art_path)
     and (not starts_with(new.cover_art_path, new.user_id::text || '/')
          or new.cover_art_path ~ '(^|/)\.{0,2}(/|$)') then
    raise exception 'cover_art_path must name a picture in the owner''s own folder of covers'
      using errcode = 'check_violation', table = tg_table_name, column = 'cover_art_path';
  end if;
  return new;
end
$$;
revoke execute on function private.cover_in_own_folder() from public, anon, authenticated, service_role;

create trigger tracks_cover_in_own_folder before insert or update of cover_art_path on public.tracks
  for each row execute function private.cover_in_own_folder();
create trigger playlists_cover_in_own_folder before insert or update of cover_art_path on public.playlists
  for each row execute function private.cover_in_own_folder();

-- The site asks whether any row still names a picture before removing it.
create index tracks_cover_art_path_idx on public.tracks (cover_art_path) where cover_art_path is not null;
create index playlists_cover_art_path_idx on public.playlists (cover_art_path) where cover_art_path is not null;

-- The public buckets take the pictures the page makes and nothing a
-- browser would run as a page: covers as tagged in audio files or chosen
-- by the user, profile photos as the page crops them (JPEG).
update storage.buckets set allowed_mime_types = array['image/jpeg', 'image/png', 'image/webp', 'image/gif'] where id = 'covers';
update storage.buckets set allowed_mime_types = array['image/jpeg'] where id = 'avatars';
