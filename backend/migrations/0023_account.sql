-- Saves from public profiles: who saved a profile's featured track or one
-- of its public playlists into their own library, and the copy it made.
-- The web site writes and reads them; clients never reach them.

create table public.featured_track_saves (
  track_id uuid not null references public.tracks (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  saved_track_id uuid references public.tracks (id) on delete set null,
  created_at timestamptz not null default now(),
  primary key (track_id, user_id)
);

create table public.playlist_saves (
  playlist_id uuid not null references public.playlists (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  saved_playlist_id uuid references public.playlists (id) on delete set null,
  created_at timestamptz not null default now(),
  primary key (playlist_id, user_id)
);

alter table public.featured_track_saves enable row level security;
alter table public.playlist_saves enable row level security;
revoke all on public.featured_track_saves, public.playlist_saves from anon, authenticated;
