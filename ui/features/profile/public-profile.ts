// The public profile's decisions: how its load reads, the texts of its
// figures, and the previews, which play outside the main player.

export type PublicTrack = { id: string; title: string | null; artist: string | null; cover_url: string | null; duration: number | null };
export type PublicProfile = {
  found: true;
  username: string;
  display_name: string | null;
  bio: string | null;
  avatar_url: string | null;
  created_at: string | null;
  is_public: boolean;
  featured_track: { title: string | null; artist: string | null; cover_url: string | null; save_count: number } | null;
  public_playlists: { id: string; name: string | null; cover_url: string | null; track_count: number }[];
  top_tracks: { id: string; title: string | null; cover_url: string | null; play_count: number }[] | null;
  top_playlists: { id: string; name: string | null; cover_url: string | null; play_count: number }[] | null;
  hours_listened: number | null;
};

export type PublicProfileLoad = { kind: "profile"; profile: PublicProfile } | { kind: "notFound" } | { kind: "error" };

export async function loadPublicProfile(username: string, fetcher: typeof fetch = fetch): Promise<PublicProfileLoad> {
  if (username === "") return { kind: "notFound" };
  let r: Response;
  try {
    r = await fetcher(`/api/public-profile/${encodeURIComponent(username)}`);
  } catch {
    return { kind: "error" };
  }
  if (r.status === 404) return { kind: "notFound" };
  if (!r.ok) return { kind: "error" };
  const body = (await r.json().catch(() => null)) as PublicProfile | null;
  return body && body.found === true ? { kind: "profile", profile: body } : { kind: "notFound" };
}

// "1:05"; nothing for 0 or no duration.
export function durationText(seconds: number | null | undefined): string {
  if (!seconds) return "";
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export const memberSinceUS = (createdAt: string | null | undefined) =>
  createdAt ? `Member since ${new Date(createdAt).toLocaleDateString("en-US", { month: "long", year: "numeric" })}` : null;

type Media = Pick<HTMLMediaElement, "pause" | "play" | "paused"> & { src: string; removeAttribute(name: string): void; load(): void };

// The previews of one page: each card has its own element, but only one
// plays at a time; all stop when the page goes or the main player starts.
export class PreviewGroup {
  private readonly elements = new Set<Media>();
  private readonly byKey = new Map<string, Media>();

  // `announce` tells the main player that a preview starts.
  constructor(private readonly announce: () => void) {}

  add(el: Media): void {
    this.elements.add(el);
  }

  // The element of one card, made on first use and the same for the card
  // when it is drawn again.
  element<T extends Media>(key: string, make: () => T): T {
    let el = this.byKey.get(key) as T | undefined;
    if (!el) {
      el = make();
      this.byKey.set(key, el);
      this.add(el);
    }
    return el;
  }

  // Pauses every other preview, tells the main player to pause, plays `el`.
  async play(el: Media, url: string): Promise<void> {
    this.add(el);
    for (const other of this.elements) if (other !== el && !other.paused) other.pause();
    if (el.src !== url) el.src = url;
    this.announce();
    await el.play();
  }

  stopAll(): void {
    for (const el of this.elements) if (!el.paused) el.pause();
  }

  // The page is gone: nothing plays on and the elements let their sources go.
  release(): void {
    for (const el of this.elements) {
      el.pause();
      el.removeAttribute("src");
      el.load();
    }
    this.elements.clear();
    this.byKey.clear();
  }
}
