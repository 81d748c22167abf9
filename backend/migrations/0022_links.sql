-- Requests for access to a private share link: a signed-in visitor of a
-- track's web link or of a playlist's link asks, the link's owner approves
-- or denies from the notifications. One request per visitor and link; a
-- denied visitor who asks again makes it pending again. Clients never
-- reach the table (only the web site does, with its own rights).
create table public.link_access_requests (
  id uuid primary key default gen_random_uuid(),
  track_link_id uuid references public.track_share_links (id) on delete cascade,
  playlist_id uuid references public.playlist_share_links (playlist_id) on delete cascade,
  owner_user_id uuid not null references auth.users (id) on delete cascade,
  requester_user_id uuid not null references auth.users (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'approved', 'denied')),
  created_at timestamptz not null default now(),
  responded_at timestamptz,
  -- A request is about exactly one link.
  check ((track_link_id is null) <> (playlist_id is null)),
  check (requester_user_id <> owner_user_id)
);
create unique index link_access_requests_track_link_idx on public.link_access_requests (track_link_id, requester_user_id)
  where track_link_id is not null;
create unique index link_access_requests_playlist_idx on public.link_access_requests (playlist_id, requester_user_id)
  where playlist_id is not null;

alter table public.link_access_requests enable row level security;
revoke all on public.link_access_requests from anon, authenticated;
