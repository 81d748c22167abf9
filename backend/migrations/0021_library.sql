-- The web site's tables behind the track page: a plain track's file
-- versions and the comments listeners leave through its share links.
-- Clients never reach them (only the site does, with its own rights).

-- One file of a plain track. The active version is the one the track's row
-- names (storage_path and the file's facts); the site keeps them in step.
create table public.track_versions (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks (id) on delete cascade,
  version_number integer not null check (version_number >= 1),
  is_active boolean not null default false,
  storage_path text not null,
  format text,
  bitrate integer check (bitrate >= 0),
  duration integer check (duration >= 0),
  file_size bigint not null check (file_size >= 0),
  original_filename text,
  created_at timestamptz not null default now(),
  unique (track_id, version_number)
);
create unique index track_versions_one_active_idx on public.track_versions (track_id) where is_active;

-- A listener's comment on a track, left through one of its share links
-- (kept when the link is revoked, without it).
create table public.track_feedback (
  id uuid primary key default gen_random_uuid(),
  track_id uuid not null references public.tracks (id) on delete cascade,
  share_link_id uuid references public.track_share_links (id) on delete set null,
  commenter_name text check (char_length(commenter_name) <= 100),
  timestamp_secs numeric check (timestamp_secs >= 0),
  body text not null check (char_length(body) between 1 and 2000),
  created_at timestamptz not null default now()
);
create index track_feedback_track_id_created_at_idx on public.track_feedback (track_id, created_at desc);

alter table public.track_versions enable row level security;
alter table public.track_feedback enable row level security;
revoke all on public.track_versions, public.track_feedback from anon, authenticated;
