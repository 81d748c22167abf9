// The search field's requests: one per pause in typing (280 ms), and only
// the answer for the text that stands in the field is shown, or its
// failure; an older answer that arrives late never replaces it, and the
// results of another text never stand beside the new one's.

export const SEARCH_DELAY_MS = 280;
export const SEARCH_FAILED = "Couldn't search right now. Check your connection and try again.";

export type SearchTrack = {
  id: string;
  title: string | null;
  artist: string | null;
  storage_path: string;
  encryption_version: number | null;
  web_storage_path: string | null;
  format: string | null;
  duration: number | null;
  cover_art_path: string | null;
};
export type SearchPlaylist = { id: string; name: string | null };
export type SearchProfile = { id: string; username: string | null; display_name: string | null; avatar_path: string | null };
export type SearchResults = { tracks: SearchTrack[]; playlists: SearchPlaylist[]; profiles: SearchProfile[] };

// `results` and `failed` are both of the text in the field.
export type SearchState = { results: SearchResults | null; failed: boolean; loading: boolean };

export type Timers = {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
};

export const searchPath = (trimmed: string) => `/api/search?q=${encodeURIComponent(trimmed)}`;

// The answer as the page reads it; null for a failed request or one that is
// not JSON.
export async function fetchResults(trimmed: string): Promise<SearchResults | null> {
  try {
    const r = await fetch(searchPath(trimmed));
    if (!r.ok) return null;
    const data: unknown = await r.json();
    if (!data || typeof data !== "object") return null;
    const d = data as Partial<SearchResults>;
    const list = <T>(v: T[] | undefined) => (Array.isArray(v) ? v : []);
    return { tracks: list(d.tracks), playlists: list(d.playlists), profiles: list(d.profiles) };
  } catch {
    return null;
  }
}

export class SearchController {
  private timer: unknown = null;
  private text = "";
  private latest = 0;
  private disposed = false;
  // The text whose answer `state` holds.
  private answered: string | null = null;
  private state: SearchState = { results: null, failed: false, loading: false };

  constructor(
    private readonly deps: { fetch: (trimmed: string) => Promise<SearchResults | null>; timers: Timers; onChange: (s: SearchState) => void },
  ) {}

  private set(next: Partial<SearchState>): void {
    this.state = { ...this.state, ...next };
    if (!this.disposed) this.deps.onChange(this.state);
  }

  setText(text: string): void {
    if (this.timer !== null) this.deps.timers.clear(this.timer);
    this.timer = null;
    this.text = text.trim();
    // Whatever is on its way is for another text now.
    this.latest += 1;
    if (this.text === "") {
      this.answered = null;
      this.set({ results: null, failed: false, loading: false });
      return;
    }
    const trimmed = this.text;
    if (this.answered !== trimmed) {
      this.answered = null;
      this.set({ results: null, failed: false, loading: true });
    } else this.set({ loading: true });
    const id = this.latest;
    this.timer = this.deps.timers.set(() => {
      this.timer = null;
      void this.deps.fetch(trimmed).then((results) => {
        if (this.disposed || id !== this.latest) return;
        this.answered = trimmed;
        this.set({ results, failed: results === null, loading: false });
      });
    }, SEARCH_DELAY_MS);
  }

  dispose(): void {
    if (this.timer !== null) this.deps.timers.clear(this.timer);
    this.timer = null;
    this.disposed = true;
  }
}

export const hasAny = (r: SearchResults) => r.tracks.length + r.playlists.length + r.profiles.length > 0;

export const personName = (p: SearchProfile) => p.display_name || p.username || "Unknown";
export const personInitial = (p: SearchProfile) => personName(p).charAt(0).toUpperCase();
