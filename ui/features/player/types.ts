// The queue item that pages hand to the player, built from a row of the
// backend table "tracks".
export type PlayerTrack = {
  id: string;
  title: string | null;
  artist: string | null;
  // Object path in the bucket "tracks"; ".svxe" marks an encrypted file.
  storage_path: string;
  encryption_version: number | null;
  web_storage_path: string | null;
  format: string | null;
  // Seconds, used until the audio element reports its own.
  duration: number | null;
  cover_art_url: string | null;
};

export type RepeatMode = "off" | "all" | "one";

// The sleep setting: minutes, 0 = at the end of the current track.
export type SleepSetting = 15 | 30 | 60 | 0;
