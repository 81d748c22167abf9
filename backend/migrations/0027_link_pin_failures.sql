-- Wrong PINs given for a link, per link and visitor, so that a PIN cannot
-- be guessed by trying them all: a few wrong ones in a row are free, then
-- each further one makes the visitor wait twice as long as the one before
-- (the site sets locked_until). The right PIN clears the row. Kept here so
-- that a restart of the site forgets nothing. Clients never reach the
-- table (only the web site does, with its own rights).
create table public.link_pin_failures (
  id uuid primary key default gen_random_uuid(),
  track_link_id uuid references public.track_share_links (id) on delete cascade,
  playlist_id uuid references public.playlist_share_links (playlist_id) on delete cascade,
  requester_user_id uuid not null references auth.users (id) on delete cascade,
  failures integer not null default 0 check (failures >= 0),
  last_failed_at timestamptz,
  locked_until timestamptz,
  -- About exactly one link.
  check ((track_link_id is null) <> (playlist_id is null))
);
create unique index link_pin_failures_track_link_idx on public.link_pin_failures (track_link_id, requester_user_id)
  where track_link_id is not null;
create unique index link_pin_failures_playlist_idx on public.link_pin_failures (playlist_id, requester_user_id)
  where playlist_id is not null;

alter table public.link_pin_failures enable row level security;
revoke all on public.link_pin_failures from anon, authenticated;
