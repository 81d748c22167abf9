-- A key the page sends with a request that creates a playlist or a track
-- link: a retry after an answer lost on the way sends the same key and is
-- answered with the row the first attempt made, rather than making another.
alter table public.playlists add column request_key uuid;
create unique index playlists_request_key_idx on public.playlists (user_id, request_key) where request_key is not null;
alter table public.track_share_links add column request_key uuid;
create unique index track_share_links_request_key_idx on public.track_share_links (owner_user_id, request_key) where request_key is not null;
