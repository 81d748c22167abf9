-- The second factor as the schema enforces it: a user with a verified
-- factor whose token says aal1 reaches no row and no object of the
-- account, directly or through the functions; aal2 reaches them; a user
-- without a factor is unaffected by the level. Run by
-- tests/sql-policies.test.ts on PGlite and on Debian's PostgreSQL.
--
-- The world: alice has a verified TOTP factor, bob only an unverified one;
-- each owns a track (with its file), a playlist holding it and a
-- notification.

create schema sql_test;
grant usage on schema sql_test to public;

create table sql_test.names (name text primary key, id uuid not null, path text);
grant select on sql_test.names to public;

create function sql_test.id(p_name text) returns uuid language sql stable as $$
  select id from sql_test.names where name = p_name
$$;

create function sql_test.is(p_got text, p_want text, p_what text) returns void language plpgsql as $$
begin
  if p_got is distinct from p_want then
    raise exception '%: got "%", want "%"', p_what, p_got, p_want;
  end if;
end
$$;

-- Asks as a signed-in user at assurance level p_aal.
create function sql_test.act_as(p_name text, p_aal text) returns void language plpgsql as $$
begin
  perform set_config('request.jwt.claims', json_build_object('sub', sql_test.id(p_name), 'role', 'authenticated', 'aal', p_aal)::text, true);
  perform set_config('request.jwt.claim.sub', sql_test.id(p_name)::text, true);
  perform set_config('request.jwt.claim.role', 'authenticated', true);
  execute 'set local role authenticated';
end
$$;

create function sql_test.as_site() returns void language plpgsql as $$
begin
  execute 'reset role';
  perform set_config('request.jwt.claims', '', true);
  perform set_config('request.jwt.claim.sub', '', true);
  perform set_config('request.jwt.claim.role', '', true);
end
$$;

create function sql_test.person(p_name text, p_factor text) returns void language plpgsql as $$
declare
  v uuid := gen_random_uuid();
  t uuid := gen_random_uuid();
  l uuid;
  file text := v::text || '/' || t::text || '.svxe';
begin
  insert into auth.users (id, email) values (v, p_name || '@example.test');
  if p_factor is not null then
    insert into auth.mfa_factors (user_id, friendly_name, factor_type, status) values (v, 'Phone', 'totp', p_factor);
  end if;
  insert into public.user_keys (user_id, key_id, public_key, recovery_salt, recovery_wrapped_account_key)
    values (v, gen_random_uuid(), 'pk-' || p_name, 'salt', 'wrapped');
  insert into public.tracks (id, user_id, title, file_size, storage_path, encryption_version, key_id, file_id, wrapped_file_key)
    values (t, v, p_name || '-track', 1000, file, 1, gen_random_uuid(), gen_random_uuid(), 'wrapped-file-key');
  insert into storage.objects (bucket_id, name, owner) values ('tracks', file, v);
  insert into public.playlists (user_id, name) values (v, p_name || '-list') returning id into l;
  insert into public.playlist_tracks (playlist_id, track_id, position, added_by) values (l, t, 0, v);
  insert into public.notifications (user_id, type, title) values (v, 'info', 'hello');
  insert into sql_test.names (name, id, path) values (p_name, v, file), (p_name || '-track', t, file), (p_name || '-list', l, null);
end
$$;

-- What the caller reaches of the own account, as names of the ways in.
create function sql_test.reach(p_name text) returns text language plpgsql as $$
declare
  got text[] := '{}';
  t uuid := sql_test.id(p_name || '-track');
begin
  if exists (select 1 from public.tracks where id = t) then got := got || 'tracks'::text; end if;
  if exists (select 1 from public.user_keys) then got := got || 'keys'::text; end if;
  if exists (select 1 from public.profiles) then got := got || 'profile'::text; end if;
  if exists (select 1 from public.playlists) then got := got || 'playlists'::text; end if;
  if exists (select 1 from public.playlist_tracks) then got := got || 'items'::text; end if;
  if exists (select 1 from public.notifications) then got := got || 'notifications'::text; end if;
  if exists (select 1 from public.get_accessible_tracks(array[t])) then got := got || 'rpc'::text; end if;
  if exists (select 1 from public.get_playlist_tracks(sql_test.id(p_name || '-list'))) then got := got || 'rpc-items'::text; end if;
  if exists (select 1 from storage.objects where bucket_id = 'tracks') then got := got || 'objects'::text; end if;
  begin
    insert into storage.objects (bucket_id, name, owner) values ('tracks', auth.uid()::text || '/new.mp3', auth.uid());
    got := got || 'upload'::text;
  exception when insufficient_privilege then
    null;
  end;
  begin
    update public.tracks set web_storage_path = null where id = t;
    if found then got := got || 'update'::text; end if;
  end;
  begin
    insert into public.user_play_events (user_id, track_id) values (auth.uid(), t);
    got := got || 'play'::text;
  exception when insufficient_privilege then
    null;
  end;
  return array_to_string(got, ' ');
end
$$;

select sql_test.person('alice', 'verified');
select sql_test.person('bob', 'unverified');

-- case: a verified factor at aal1 reaches nothing of the account, at aal2 everything
select sql_test.act_as('alice', 'aal1');
select sql_test.is(sql_test.reach('alice'), '', 'alice at aal1');
select sql_test.as_site();
select sql_test.act_as('alice', 'aal2');
select sql_test.is(sql_test.reach('alice'), 'tracks keys profile playlists items notifications rpc rpc-items objects upload update play', 'alice at aal2');

-- case: at aal1 no key grant is owed or stored, no shared track listed
select sql_test.as_site();
insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status)
  values (sql_test.id('alice-track'), sql_test.id('alice'), sql_test.id('bob'), 'accepted'),
         (sql_test.id('bob-track'), sql_test.id('bob'), sql_test.id('alice'), 'accepted');
select sql_test.act_as('alice', 'aal1');
select sql_test.is((select count(*) from public.missing_track_key_grants())::text, '0', 'owed at aal1');
select sql_test.is((select count(*) from public.get_tracks_shared_with_me())::text, '0', 'shared with alice at aal1');
do $$
begin
  insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
  values (sql_test.id('alice-track'), gen_random_uuid(), sql_test.id('bob'), gen_random_uuid(), 'w', auth.uid());
  raise exception 'a grant was stored at aal1';
exception when insufficient_privilege then
  null;
end
$$;
select sql_test.as_site();
select sql_test.act_as('alice', 'aal2');
select sql_test.is((select count(*) from public.missing_track_key_grants())::text, '1', 'owed at aal2');
select sql_test.is((select count(*) from public.get_tracks_shared_with_me())::text, '1', 'shared with alice at aal2');

-- case: an unverified factor alone changes nothing: bob at aal1 reaches everything
select sql_test.act_as('bob', 'aal1');
select sql_test.is(sql_test.reach('bob'), 'tracks keys profile playlists items notifications rpc rpc-items objects upload update play', 'bob at aal1');

-- case: every table a client reaches, and storage.objects, carries the restrictive rule
select sql_test.is(
  (select coalesce(string_agg(c.relnamespace::regnamespace || '.' || c.relname, ' ' order by c.relname), '')
     from pg_class c
    where c.relkind = 'r' and c.relnamespace in ('public'::regnamespace, 'storage'::regnamespace)
      and exists (select 1 from pg_policy p where p.polrelid = c.oid and p.polpermissive
                    and 'authenticated'::regrole = any (p.polroles))
      and not exists (select 1 from pg_policy p where p.polrelid = c.oid and not p.polpermissive
                        and p.polcmd = '*' and 'authenticated'::regrole = any (p.polroles)
                        and pg_get_expr(p.polqual, p.polrelid) like '%second_factor_ok%'
                        and pg_get_expr(p.polwithcheck, p.polrelid) like '%second_factor_ok%')),
  '', 'tables without the second-factor rule');
