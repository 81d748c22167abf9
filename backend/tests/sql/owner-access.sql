-- Who reaches another user's track, and whom its owner owes a key grant,
-- as the schema decides it: people ask as the API asks (role
-- authenticated, the token's claims), the site's own writes run as the
-- owner of the database. Each case below runs on its own, after this
-- prelude, in a transaction that is rolled back; tests/sql-policies.test.ts
-- runs them on PGlite and, in CI, on Debian's PostgreSQL server.
--
-- The world: alice owns "secret" (encrypted) and "tune" (plain); carol owns
-- "carols" (encrypted). alice's playlist "mix" holds "secret", put in by
-- alice, and "carols", put in by carol, who edits it with her. bob, dave
-- and erin start with nothing. Everyone has published a key.

create schema sql_test;
grant usage on schema sql_test to public;

-- Names of the fixture's people, tracks and playlists, and a track's file.
create table sql_test.names (name text primary key, id uuid not null, path text);
grant select on sql_test.names to public;

create function sql_test.id(p_name text) returns uuid language sql stable as $$
  select id from sql_test.names where name = p_name
$$;

create function sql_test.fail(p_what text, p_got text, p_want text) returns void language plpgsql as $$
begin
  raise exception '%: got "%", want "%"', p_what, p_got, p_want;
end
$$;

create function sql_test.is(p_got text, p_want text, p_what text) returns void language plpgsql as $$
begin
  if p_got is distinct from p_want then
    perform sql_test.fail(p_what, p_got, p_want);
  end if;
end
$$;

-- Asks as a signed-in user, as the API runs a request.
create function sql_test.act_as(p_name text) returns void language plpgsql as $$
begin
  perform set_config('request.jwt.claims', json_build_object('sub', sql_test.id(p_name), 'role', 'authenticated')::text, true);
  perform set_config('request.jwt.claim.sub', sql_test.id(p_name)::text, true);
  perform set_config('request.jwt.claim.role', 'authenticated', true);
  execute 'set local role authenticated';
end
$$;

-- Back to the database's owner, as the site writes.
create function sql_test.as_site() returns void language plpgsql as $$
begin
  execute 'reset role';
  perform set_config('request.jwt.claims', '', true);
  perform set_config('request.jwt.claim.sub', '', true);
  perform set_config('request.jwt.claim.role', '', true);
end
$$;

create function sql_test.person(p_name text) returns void language plpgsql as $$
declare
  v uuid := gen_random_uuid();
begin
  insert into auth.users (id, email) values (v, p_name || '@example.test');
  insert into public.user_keys (user_id, key_id, public_key, recovery_salt, recovery_wrapped_account_key)
    values (v, gen_random_uuid(), 'pk-' || p_name, 'salt', 'wrapped');
  insert into sql_test.names (name, id) values (p_name, v);
end
$$;

-- A track of p_owner and its stored file.
create function sql_test.track(p_name text, p_owner text, p_encrypted boolean) returns void language plpgsql as $$
declare
  v uuid := gen_random_uuid();
  owner uuid := sql_test.id(p_owner);
  file text := owner::text || '/' || v::text || case when p_encrypted then '.svxe' else '.mp3' end;
begin
  insert into public.tracks (id, user_id, title, file_size, storage_path, encryption_version, key_id, file_id, wrapped_file_key)
    values (v, owner, p_name, 1000, file,
            case when p_encrypted then 1 end,
            case when p_encrypted then gen_random_uuid() end,
            case when p_encrypted then gen_random_uuid() end,
            case when p_encrypted then 'wrapped-file-key' end);
  insert into storage.objects (bucket_id, name, owner) values ('tracks', file, owner);
  insert into sql_test.names (name, id, path) values (p_name, v, file);
end
$$;

create function sql_test.playlist(p_name text, p_owner text) returns void language plpgsql as $$
declare
  v uuid;
begin
  insert into public.playlists (user_id, name) values (sql_test.id(p_owner), p_name) returning id into v;
  insert into sql_test.names (name, id) values (p_name, v);
end
$$;

-- p_by puts the track into the playlist (null: the insert does not say).
create function sql_test.put(p_playlist text, p_track text, p_by text) returns void language sql as $$
  insert into public.playlist_tracks (playlist_id, track_id, position, added_by)
  select sql_test.id(p_playlist), sql_test.id(p_track), count(*), sql_test.id(p_by)
  from public.playlist_tracks where playlist_id = sql_test.id(p_playlist)
$$;

create function sql_test.member(p_playlist text, p_user text) returns void language sql as $$
  insert into public.playlist_collaborators (playlist_id, user_id, role) values (sql_test.id(p_playlist), sql_test.id(p_user), 'editor')
$$;

create function sql_test.link(p_playlist text) returns void language sql as $$
  insert into public.playlist_share_links (playlist_id, token, allow_download, is_public)
  values (sql_test.id(p_playlist), substr(replace(gen_random_uuid()::text || gen_random_uuid()::text, '-', ''), 1, 32), true, false)
$$;

create function sql_test.request(p_playlist text, p_user text, p_status text) returns void language sql as $$
  insert into public.link_access_requests (playlist_id, owner_user_id, requester_user_id, status)
  select p.id, p.user_id, sql_test.id(p_user), p_status from public.playlists p where p.id = sql_test.id(p_playlist)
  on conflict (playlist_id, requester_user_id) where playlist_id is not null do update set status = excluded.status
$$;

create function sql_test.share(p_track text, p_owner text, p_recipient text, p_status text) returns void language sql as $$
  insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status)
  values (sql_test.id(p_track), sql_test.id(p_owner), sql_test.id(p_recipient), p_status)
  on conflict (track_id, recipient_user_id) do update set status = excluded.status
$$;

-- What the caller reaches of a track: "row" (get_accessible_tracks), then
-- "object" (its file, by the storage policy), then "play" (a play event
-- it may record); "" for none.
create function sql_test.reach(p_track text) returns text language plpgsql as $$
declare
  t uuid := sql_test.id(p_track);
  got text[] := '{}';
begin
  if exists (select 1 from public.get_accessible_tracks(array[t])) then got := got || 'row'::text; end if;
  if exists (select 1 from storage.objects o where o.bucket_id = 'tracks' and o.name = (select path from sql_test.names where name = p_track)) then
    got := got || 'object'::text;
  end if;
  begin
    insert into public.user_play_events (user_id, track_id) values (auth.uid(), t);
    got := got || 'play'::text;
  exception when insufficient_privilege then
    null;
  end;
  return array_to_string(got, ' ');
end
$$;

-- The caller's view of a playlist: the tracks get_playlist_tracks answers,
-- and how many items it reads of the table.
create function sql_test.items(p_playlist text) returns text language sql as $$
  select coalesce((select string_agg(n.name, ' ' order by n.name)
                   from public.get_playlist_tracks(sql_test.id(p_playlist)) g join sql_test.names n on n.id = g.track_id), '')
         || ' / ' || (select count(*) from public.playlist_tracks where playlist_id = sql_test.id(p_playlist))::text
$$;

-- The grants the caller still owes, as "track>recipient".
create function sql_test.owed() returns text language sql as $$
  select coalesce(string_agg(t.name || '>' || u.name, ' ' order by t.name, u.name), '')
  from public.missing_track_key_grants() m
  join sql_test.names t on t.id = m.track_id
  join sql_test.names u on u.id = m.recipient_user_id
$$;

-- The grants stored, as "track>recipient" (read as the site).
create function sql_test.grants() returns text language sql security definer as $$
  select coalesce(string_agg(t.name || '>' || u.name, ' ' order by t.name, u.name), '')
  from public.track_key_grants g
  join sql_test.names t on t.id = g.track_id
  join sql_test.names u on u.id = g.recipient_user_id
$$;

-- The caller stores a grant of its track as the page's grant pass does (an
-- upsert on track and recipient, for the file and key the owed grant
-- names; any other when it is not owed): "stored" or "refused".
create function sql_test.wrap(p_track text, p_recipient text) returns text language plpgsql as $$
begin
  insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
  select sql_test.id(p_track), coalesce(m.file_id, gen_random_uuid()), sql_test.id(p_recipient),
         coalesce(m.recipient_key_id, gen_random_uuid()), 'wrapped-for-' || p_recipient, auth.uid()
  from (select 1) one
  left join public.missing_track_key_grants() m on m.track_id = sql_test.id(p_track) and m.recipient_user_id = sql_test.id(p_recipient)
  on conflict (track_id, recipient_user_id) do update set wrapped_key = excluded.wrapped_key, file_id = excluded.file_id;
  return 'stored';
exception when insufficient_privilege then
  return 'refused';
end
$$;

select sql_test.person(n) from unnest(array['alice', 'bob', 'carol', 'dave', 'erin']) n;
select sql_test.track('secret', 'alice', true);
select sql_test.track('tune', 'alice', false);
select sql_test.track('carols', 'carol', true);
select sql_test.playlist('mix', 'alice');
select sql_test.member('mix', 'carol');
select sql_test.put('mix', 'secret', 'alice');
select sql_test.put('mix', 'carols', 'carol');

-- case: an accepted share by the owner opens the track, and its end takes the key back
select sql_test.act_as('bob');
select sql_test.is(sql_test.reach('secret'), '', 'bob before any share');
select sql_test.as_site();
select sql_test.share('secret', 'alice', 'bob', 'pending');
select sql_test.share('secret', 'alice', 'erin', 'accepted');
select sql_test.act_as('bob');
select sql_test.is(sql_test.reach('secret'), '', 'bob invited, not yet accepted');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol secret>erin', 'alice owes the member and the accepted recipient');
select sql_test.is(sql_test.wrap('secret', 'bob'), 'refused', 'a grant for an invitation not accepted');
select sql_test.as_site();
select sql_test.share('secret', 'alice', 'bob', 'accepted');
select sql_test.act_as('bob');
select sql_test.is(sql_test.reach('secret'), 'row object play', 'bob once accepted');
select sql_test.act_as('alice');
select sql_test.is(sql_test.wrap('secret', 'bob'), 'stored', 'alice wraps for bob');
select sql_test.is(sql_test.wrap('secret', 'erin'), 'stored', 'alice wraps for erin');
select sql_test.is(sql_test.owed(), 'secret>carol', 'alice owes the member only');
-- bob removes the share himself (his REST delete); erin declines hers.
select sql_test.act_as('bob');
delete from public.track_user_shares where recipient_user_id = auth.uid();
select sql_test.as_site();
update public.track_user_shares set status = 'declined' where recipient_user_id = sql_test.id('erin');
select sql_test.is(sql_test.grants(), '', 'both grants deleted with their shares');
select sql_test.act_as('bob');
select sql_test.is(sql_test.reach('secret'), '', 'bob after removing the share');
select sql_test.act_as('erin');
select sql_test.is(sql_test.reach('secret'), '', 'erin after declining');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol', 'neither is owed again');
select sql_test.is(sql_test.wrap('secret', 'bob'), 'refused', 'a late grant pass stores nothing for bob');

-- case: a share that the track's owner did not make opens nothing
select sql_test.share('secret', 'bob', 'dave', 'accepted');
select sql_test.act_as('dave');
select sql_test.is(sql_test.reach('secret'), '', 'dave, shared by bob');
select sql_test.is((select count(*) from public.get_tracks_shared_with_me())::text, '0', 'dave''s shared tracks');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol', 'alice owes dave nothing');

-- case: a track its owner put into a playlist opens to the members while the item and the membership stand
select sql_test.act_as('carol');
select sql_test.is(sql_test.reach('secret'), 'row object play', 'carol, a member of mix');
select sql_test.is(sql_test.items('mix'), 'carols secret / 2', 'carol''s view of mix');
select sql_test.act_as('dave');
select sql_test.is(sql_test.reach('secret'), '', 'dave, no member');
select sql_test.is(sql_test.items('mix'), ' / 0', 'dave''s view of mix');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol', 'alice owes carol');
select sql_test.is(sql_test.wrap('secret', 'carol'), 'stored', 'alice wraps for carol');
select sql_test.act_as('carol');
select sql_test.is(sql_test.owed(), 'carols>alice', 'carol owes alice, the playlist''s owner');
-- alice removes carol.
select sql_test.as_site();
delete from public.playlist_collaborators where user_id = sql_test.id('carol');
select sql_test.is(sql_test.grants(), '', 'carol''s grant went with her membership');
select sql_test.act_as('carol');
select sql_test.is(sql_test.reach('secret'), '', 'carol after her removal');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), '', 'alice owes carol nothing any more');
select sql_test.is(sql_test.wrap('secret', 'carol'), 'refused', 'a late grant pass stores nothing for carol');
-- What carol put in stays hers to take out: alice still reaches it.
select sql_test.is(sql_test.reach('carols'), 'row object play', 'alice keeps carol''s item');
-- Back in, then the item goes.
select sql_test.as_site();
select sql_test.member('mix', 'carol');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol', 'carol is owed again once she is a member again');
select sql_test.is(sql_test.wrap('secret', 'carol'), 'stored', 'alice wraps for carol again');
select sql_test.as_site();
delete from public.playlist_tracks where track_id = sql_test.id('secret');
select sql_test.is(sql_test.grants(), '', 'the grant went with the item');
select sql_test.act_as('carol');
select sql_test.is(sql_test.reach('secret'), '', 'carol after the item went');
select sql_test.is(sql_test.items('mix'), 'carols / 1', 'carol''s view of mix without it');

-- case: a track that someone else put into a playlist opens it to nobody
-- bob, a recipient of alice's share, puts "secret" into his own playlist
-- and makes dave a member; "tune" goes in without saying who put it.
select sql_test.share('secret', 'alice', 'bob', 'accepted');
select sql_test.playlist('bobs', 'bob');
select sql_test.put('bobs', 'secret', 'bob');
select sql_test.put('bobs', 'tune', null);
select sql_test.member('bobs', 'dave');
select sql_test.act_as('dave');
select sql_test.is(sql_test.reach('secret'), '', 'dave, a member of bob''s playlist');
select sql_test.is(sql_test.reach('tune'), '', 'dave, for the item that did not say');
select sql_test.is(sql_test.items('bobs'), ' / 0', 'dave''s view of bob''s playlist');
select sql_test.act_as('bob');
select sql_test.is(sql_test.items('bobs'), 'secret / 1', 'bob sees what his share opens');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>bob secret>carol', 'alice owes dave nothing');
select sql_test.is(sql_test.wrap('secret', 'dave'), 'refused', 'a grant for dave');
-- The share ends: bob's own playlist opens nothing to bob either.
select sql_test.as_site();
delete from public.track_user_shares where recipient_user_id = sql_test.id('bob');
select sql_test.act_as('bob');
select sql_test.is(sql_test.reach('secret'), '', 'bob after the share, with the track in his playlist');
select sql_test.is(sql_test.items('bobs'), ' / 0', 'bob''s view of his playlist');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol', 'alice owes bob nothing');

-- case: an approved request for the owner's playlist link opens what the owner put in, while the link exists
select sql_test.link('mix');
select sql_test.request('mix', 'erin', 'pending');
select sql_test.act_as('erin');
select sql_test.is(sql_test.reach('secret'), '', 'erin asking');
select sql_test.as_site();
select sql_test.request('mix', 'erin', 'approved');
select sql_test.act_as('erin');
select sql_test.is(sql_test.reach('secret'), 'row object play', 'erin approved');
select sql_test.is(sql_test.reach('carols'), '', 'erin, for the item of another owner');
select sql_test.act_as('carol');
select sql_test.is(sql_test.owed(), 'carols>alice', 'alice''s link does not make carol owe erin');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol secret>erin', 'alice owes erin');
select sql_test.is(sql_test.wrap('secret', 'erin'), 'stored', 'alice wraps for erin');
-- Denying after all takes it back; so does deleting the link.
select sql_test.as_site();
select sql_test.request('mix', 'erin', 'denied');
select sql_test.is(sql_test.grants(), '', 'a denial deletes the grant');
select sql_test.request('mix', 'erin', 'approved');
select sql_test.act_as('alice');
select sql_test.is(sql_test.wrap('secret', 'erin'), 'stored', 'alice wraps for erin again');
select sql_test.as_site();
delete from public.playlist_share_links where playlist_id = sql_test.id('mix');
select sql_test.is(sql_test.grants(), '', 'the grant went with the link');
select sql_test.act_as('erin');
select sql_test.is(sql_test.reach('secret'), '', 'erin after the link went');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol', 'alice owes erin nothing any more');
-- A link of a playlist that holds the track by reference opens nothing.
select sql_test.as_site();
select sql_test.share('secret', 'alice', 'bob', 'accepted');
select sql_test.playlist('bobs', 'bob');
select sql_test.put('bobs', 'secret', 'bob');
select sql_test.link('bobs');
select sql_test.request('bobs', 'dave', 'approved');
select sql_test.act_as('dave');
select sql_test.is(sql_test.reach('secret'), '', 'dave, approved on bob''s link');

-- case: deleting a playlist takes back every grant it called for
select sql_test.link('mix');
select sql_test.request('mix', 'erin', 'approved');
select sql_test.act_as('alice');
select sql_test.is(sql_test.wrap('secret', 'carol') || ' ' || sql_test.wrap('secret', 'erin'), 'stored stored', 'alice wraps for the member and the visitor');
select sql_test.act_as('carol');
select sql_test.is(sql_test.wrap('carols', 'alice'), 'stored', 'carol wraps for alice');
select sql_test.as_site();
delete from public.playlists where id = sql_test.id('mix');
select sql_test.is(sql_test.grants(), '', 'no grant outlives the playlist');

-- case: a public link's listener counts only while the link is public; the owner's own approval stays
select sql_test.link('mix');
update public.playlist_share_links set is_public = true where playlist_id = sql_test.id('mix');
select sql_test.request('mix', 'erin', 'approved');
update public.link_access_requests set through_public = true where requester_user_id = sql_test.id('erin');
select sql_test.request('mix', 'dave', 'approved');
select sql_test.act_as('alice');
select sql_test.is(sql_test.wrap('secret', 'erin') || ' ' || sql_test.wrap('secret', 'dave'), 'stored stored', 'alice wraps for the listener and the approved');
select sql_test.as_site();
update public.playlist_share_links set is_public = false where playlist_id = sql_test.id('mix');
select sql_test.is(sql_test.grants(), 'secret>dave', 'making the link private takes the listener''s key back');
select sql_test.act_as('erin');
select sql_test.is(sql_test.reach('secret'), '', 'erin once the link is private');
select sql_test.act_as('dave');
select sql_test.is(sql_test.reach('secret'), 'row object play', 'dave, approved by the owner');
select sql_test.act_as('alice');
select sql_test.is(sql_test.owed(), 'secret>carol', 'alice owes erin nothing once private');
select sql_test.is(sql_test.wrap('secret', 'erin'), 'refused', 'no key for erin once private');
