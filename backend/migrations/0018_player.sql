-- The web site's tables behind the player and the share dialogs; clients
-- never reach them (only the site does, with its own rights).

-- A track's waveform: 1 to 1000 peak levels 0..255, stored by the first
-- device that computed them (the owner's device may store them again).
create table public.track_waveforms (
  track_id uuid primary key references public.tracks (id) on delete cascade,
  points jsonb not null check (jsonb_typeof(points) = 'array' and jsonb_array_length(points) between 1 and 1000),
  stored_by uuid references auth.users (id) on delete set null,
  updated_at timestamptz not null default now()
);

-- A web share link of a track (a plain track, or an encrypted one with its
-- web copy switched on), opened at <site>/share/<token>. Revoking deletes
-- it.
create table public.track_share_links (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks (id) on delete cascade,
  owner_user_id uuid not null references auth.users (id) on delete cascade,
  token text not null unique check (token ~ '^[A-Za-z0-9_-]{32}$'),
  label text check (char_length(label) between 1 and 100),
  access_code text check (access_code ~ '^[0-9]{4}$'),
  -- Lower-case e-mail addresses and usernames allowed to open it; null: anyone.
  whitelist text[],
  username_whitelist text[],
  allow_download boolean not null,
  is_private boolean not null,
  allow_feedback boolean not null,
  expires_at timestamptz,
  view_count integer not null default 0 check (view_count >= 0),
  download_count integer not null default 0 check (download_count >= 0),
  play_count integer not null default 0 check (play_count >= 0),
  created_at timestamptz not null default now()
);
create index track_share_links_track_id_idx on public.track_share_links (track_id, created_at desc);
create index track_share_links_owner_user_id_idx on public.track_share_links (owner_user_id, created_at desc);

-- An e-mail invitation to open a track's share link.
create table public.track_share_invites (
  id uuid primary key default gen_random_uuid(),
  share_id uuid not null references public.track_share_links (id) on delete cascade,
  email text not null check (email = lower(email) and position('@' in email) > 1 and char_length(email) <= 254),
  opened_at timestamptz,
  created_at timestamptz not null default now(),
  unique (share_id, email)
);

-- The one link of a playlist, opened at <site>/playlist-share/<token>:
-- public, or private (people ask and the owner approves), or PIN-protected;
-- never public and PIN-protected at once.
create table public.playlist_share_links (
  playlist_id uuid primary key references public.playlists (id) on delete cascade,
  token text not null unique check (token ~ '^[A-Za-z0-9_-]{32}$'),
  allow_download boolean not null,
  is_public boolean not null,
  pin text check (pin ~ '^[0-9]{4}$'),
  view_count integer not null default 0 check (view_count >= 0),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  check (not (is_public and pin is not null))
);

alter table public.track_waveforms enable row level security;
alter table public.track_share_links enable row level security;
alter table public.track_share_invites enable row level security;
alter table public.playlist_share_links enable row level security;
revoke all on public.track_waveforms, public.track_share_links, public.track_share_invites, public.playlist_share_links
  from anon, authenticated;
