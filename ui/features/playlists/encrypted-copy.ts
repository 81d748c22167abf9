// The own encrypted copy of another member's track, made before it is
// added to a playlist or saved to the library.

export type CopySource = {
  id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  format: string | null;
  duration: number | null;
  bitrate: number | null;
  cover_art_path: string | null;
};

export async function saveEncryptedCopy(_source: CopySource): Promise<string> {
  throw new Error("Saving encrypted copies isn't available yet.");
}
