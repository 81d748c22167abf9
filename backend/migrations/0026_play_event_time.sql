-- A play's time is the server's: a client names the player and the track,
-- and the database stamps when (the owner's statistics and analytics count
-- by it).
revoke insert on public.user_play_events from authenticated;
grant insert (user_id, track_id) on public.user_play_events to authenticated;
