-- What one caller may ask of the database. The API roles run each
-- statement under a time limit (the hosted defaults), so that one user's
-- request cannot hold the database for everyone else; texts that users
-- write are held to the lengths the page lets them type. Rows written
-- before these checks keep what they hold until they are next changed.
alter role anon set statement_timeout = '3s';
alter role authenticated set statement_timeout = '8s';

-- A track's texts: as long as the site's own edit takes them.
alter table public.tracks
  add constraint tracks_title_length check (char_length(title) <= 200) not valid,
  add constraint tracks_artist_length check (char_length(artist) <= 200) not valid,
  add constraint tracks_album_length check (char_length(album) <= 200) not valid;
