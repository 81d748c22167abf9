-- A track link limited to people by username keeps who they are, not the
-- names: a name can change hands (its holder renames, another takes it),
-- an account cannot. The site resolves the names when the link is made and
-- shows the people's current names. Lists made before are resolved once
-- here, to whoever holds each name now; a list whose names nobody holds
-- stays a list (of nobody), so the link stays limited.
alter table public.track_share_links add column allowed_user_ids uuid[];
update public.track_share_links l
   set allowed_user_ids = coalesce(
     (select array_agg(p.id order by p.id) from public.profiles p where lower(p.username) = any (l.username_whitelist)),
     '{}')
 where l.username_whitelist is not null;
alter table public.track_share_links drop column username_whitelist;
