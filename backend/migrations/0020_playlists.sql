-- The encrypted link of a track: one per track, a track share link that
-- shows only the title and artist; visitors ask for access and the owner
-- approves each one (who then listens in the app with a key grant). It is
-- kept apart from the track's web share links.
alter table public.track_share_links add column encrypted_link boolean not null default false;
create unique index track_share_links_one_encrypted_link_key on public.track_share_links (track_id) where encrypted_link;
