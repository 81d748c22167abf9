-- The library's tables: tracks and their keys, profiles, playlists, shares,
-- notifications and play events. Every user-owned row hangs off an account
-- in auth.users and goes with it. Row-level security and the grants follow
-- in 0002.

-- A track: one audio file in the bucket "tracks" under its owner's folder,
-- plain or encrypted (key_id, file_id and the wrapped file key set), with an
-- optional plain copy for web playback under "<owner>/web/".
create table public.tracks (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  title text,
  artist text,
  album text,
  year integer,
  bpm integer,
  format text,
  duration integer check (duration >= 0),
  bitrate integer check (bitrate >= 0),
  file_size bigint not null check (file_size >= 0),
  storage_path text not null,
  original_filename text,
  cover_art_path text,
  encryption_version integer,
  key_id uuid,
  file_id uuid,
  wrapped_file_key text,
  chunk_size integer check (chunk_size > 0),
  plaintext_size bigint check (plaintext_size >= 0),
  encrypted_size bigint check (encrypted_size >= 0),
  web_storage_path text,
  web_enabled_at timestamptz,
  -- The duplicate tag: "k1:" (keyed by the account key) or "p1:" (plain
  -- account) and 64 lower-case hex digits.
  content_hash text check (content_hash ~ '^(k1|p1):[0-9a-f]{64}$'),
  -- The track this one is a saved copy of.
  source_track_id uuid references public.tracks (id) on delete set null,
  is_public boolean not null default false,
  view_count integer not null default 0 check (view_count >= 0),
  download_count integer not null default 0 check (download_count >= 0),
  created_at timestamptz not null default now(),
  -- A row names only objects in its owner's own folder: who may read an
  -- object of the bucket is decided through the rows that name it.
  constraint tracks_storage_path_in_own_folder check (starts_with(storage_path, user_id::text || '/')),
  constraint tracks_web_storage_path_in_own_folder
    check (web_storage_path is null or starts_with(web_storage_path, user_id::text || '/web/'))
);
create index tracks_user_id_created_at_idx on public.tracks (user_id, created_at desc);
create index tracks_user_id_content_hash_idx on public.tracks (user_id, content_hash) where content_hash is not null;
create index tracks_user_id_source_track_id_idx on public.tracks (user_id, source_track_id) where source_track_id is not null;
create index tracks_storage_path_idx on public.tracks (storage_path);
create index tracks_web_storage_path_idx on public.tracks (web_storage_path) where web_storage_path is not null;

-- The account key's public half and its recovery-wrapped copy, one row per
-- user.
create table public.user_keys (
  user_id uuid primary key references auth.users (id) on delete cascade,
  key_id uuid not null,
  key_version integer not null default 1,
  public_key text not null,
  recovery_salt text not null,
  recovery_wrapped_account_key text not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- A track's file key wrapped for one recipient's account key. Stale once the
-- track's file_id or the recipient's key_id moved on; the owner's next pass
-- replaces it (upsert on track and recipient).
create table public.track_key_grants (
  track_id uuid not null references public.tracks (id) on delete cascade,
  file_id uuid not null,
  recipient_user_id uuid not null references auth.users (id) on delete cascade,
  recipient_key_id uuid not null,
  wrapped_key text not null,
  granter_user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  primary key (track_id, recipient_user_id),
  check (recipient_user_id <> granter_user_id)
);
create index track_key_grants_recipient_user_id_idx on public.track_key_grants (recipient_user_id);

-- What others see of a user. Created with the account (trigger below);
-- the username is chosen afterwards.
create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  username text check (username ~ '^[A-Za-z0-9_]{3,20}$'),
  display_name text check (char_length(display_name) <= 50),
  bio text check (char_length(bio) <= 200),
  avatar_path text,
  username_changed_at timestamptz,
  password_changed_at timestamptz,
  is_public boolean not null default false,
  show_top_tracks boolean not null default false,
  show_top_playlists boolean not null default false,
  show_hours boolean not null default false,
  featured_track_id uuid references public.tracks (id) on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
-- Usernames are unique without regard to case: "Alice" takes "alice".
create unique index profiles_username_lower_key on public.profiles (lower(username));

create function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  insert into public.profiles (id) values (new.id) on conflict (id) do nothing;
  return new;
end
$$;
revoke execute on function public.handle_new_user() from public, anon, authenticated, service_role;

create trigger on_auth_user_created after insert on auth.users
  for each row execute function public.handle_new_user();

create table public.playlists (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  name text not null check (char_length(name) between 1 and 100),
  description text check (char_length(description) <= 300),
  cover_art_path text,
  is_public boolean not null default false,
  show_on_profile boolean not null default false,
  created_at timestamptz not null default now()
);
create index playlists_user_id_created_at_idx on public.playlists (user_id, created_at desc);
-- At most one playlist of a user is shown on the profile.
create unique index playlists_one_on_profile_key on public.playlists (user_id) where show_on_profile;

-- The items of a playlist, in position order. A track may stand twice.
-- track_id is the only reference to tracks, so that "tracks(...)" embeds
-- along it without ambiguity.
create table public.playlist_tracks (
  id uuid primary key default gen_random_uuid(),
  playlist_id uuid not null references public.playlists (id) on delete cascade,
  track_id uuid not null references public.tracks (id) on delete cascade,
  position integer not null,
  created_at timestamptz not null default now()
);
create index playlist_tracks_playlist_id_position_idx on public.playlist_tracks (playlist_id, position);
create index playlist_tracks_track_id_idx on public.playlist_tracks (track_id);

-- Members of another user's playlist. A null role counts as "editor".
create table public.playlist_collaborators (
  id uuid primary key default gen_random_uuid(),
  playlist_id uuid not null references public.playlists (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  role text check (role in ('editor', 'viewer')),
  created_at timestamptz not null default now(),
  unique (playlist_id, user_id)
);
create index playlist_collaborators_user_id_idx on public.playlist_collaborators (user_id);

-- A track shared with one user: an invitation ("pending") until the
-- recipient accepts or declines it.
create table public.track_user_shares (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks (id) on delete cascade,
  owner_user_id uuid not null references auth.users (id) on delete cascade,
  recipient_user_id uuid not null references auth.users (id) on delete cascade,
  status text not null default 'pending' check (status in ('pending', 'accepted', 'declined')),
  created_at timestamptz not null default now(),
  responded_at timestamptz,
  unique (track_id, recipient_user_id),
  check (recipient_user_id <> owner_user_id)
);
create index track_user_shares_recipient_user_id_idx on public.track_user_shares (recipient_user_id, created_at desc);

create table public.notifications (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  type text not null,
  title text not null default '',
  body text not null default '',
  metadata jsonb not null default '{}',
  read boolean not null default false,
  created_at timestamptz not null default now()
);
create index notifications_user_id_created_at_idx on public.notifications (user_id, created_at desc);

-- One play of a track by a user, for the statistics.
create table public.user_play_events (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  track_id uuid not null references public.tracks (id) on delete cascade,
  created_at timestamptz not null default now()
);
create index user_play_events_user_id_created_at_idx on public.user_play_events (user_id, created_at desc);
create index user_play_events_track_id_created_at_idx on public.user_play_events (track_id, created_at desc);
