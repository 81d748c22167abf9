-- The buckets and who may touch their objects. Objects of a user live
-- under a folder named by the user's id: "<user id>/...".
--   tracks     private; its owner writes under the own folder, and whoever
--              may play a track reads the objects its row names
--   covers     public; a user writes under the own folder
--   avatars    public; written by the web site (service role) only
--   downloads  public; the updater's manifest and installers, written by
--              the release process (service role) only
-- Public buckets are read through their public URLs without policies.

insert into storage.buckets (id, name, public, file_size_limit) values
  ('tracks', 'tracks', false, 629145600),
  ('covers', 'covers', true, null),
  ('avatars', 'avatars', true, null),
  ('downloads', 'downloads', true, null)
on conflict (id) do nothing;

-- The caller may read the object of the bucket "tracks" named p_name: a
-- track in its owner's folder names it (as its file or its web copy) and
-- the caller may play that track.
create function private.can_read_track_object(p_name text) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (
    select 1 from public.tracks t
    where (t.storage_path = p_name or t.web_storage_path = p_name)
      and starts_with(p_name, t.user_id::text || '/')
      and private.can_play_track(t.id)
  )
$$;
revoke execute on function private.can_read_track_object(text) from public;
grant execute on function private.can_read_track_object(text) to authenticated;

create policy "owner writes tracks objects" on storage.objects for insert to authenticated
  with check (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "owner replaces tracks objects" on storage.objects for update to authenticated
  using (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text)
  with check (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "owner removes tracks objects" on storage.objects for delete to authenticated
  using (bucket_id = 'tracks' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "players read tracks objects" on storage.objects for select to authenticated
  using (
    bucket_id = 'tracks'
    and ((storage.foldername(name))[1] = auth.uid()::text or private.can_read_track_object(name))
  );

create policy "owner writes covers" on storage.objects for insert to authenticated
  with check (bucket_id = 'covers' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "owner replaces covers" on storage.objects for update to authenticated
  using (bucket_id = 'covers' and (storage.foldername(name))[1] = auth.uid()::text)
  with check (bucket_id = 'covers' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "owner removes covers" on storage.objects for delete to authenticated
  using (bucket_id = 'covers' and (storage.foldername(name))[1] = auth.uid()::text);
create policy "owner reads own covers" on storage.objects for select to authenticated
  using (bucket_id = 'covers' and (storage.foldername(name))[1] = auth.uid()::text);
