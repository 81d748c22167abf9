// The open-link page's flow: which link the address names, its preview,
// asking the owner for access (with a PIN), waiting for the answer and
// saving the item into the library. The effects (the site, the backend,
// the router) come in from outside, so that tests can drive every step.

import { siteApi, type ApiAnswer } from "@/features/sharing/api";
import type { SourceTrack } from "@/features/grants/saved-copy";
import { makeOwnCopy, saveWithOwnCopies } from "@/features/playlists/own-copies";
import { siteOrigin } from "@/lib/settings";

export type LinkKind = "share" | "playlist-share";
export type LinkRef = { kind: LinkKind; token: string } | { trackId: string } | null;

export const POLL_MS = 5_000;
export const UNREACHABLE_LOAD = "Couldn't reach Sonvex. Check your connection.";
export const UNREACHABLE = "Couldn't reach Sonvex.";
export const DECLINED = "The owner declined your request.";
export const NOT_READABLE = "This track opens in your browser.";
export const COPY_FAILED = "Couldn't make your own copy of a track.";

export function linkFromQuery(q: { get(name: string): string | null }): LinkRef {
  const share = q.get("share");
  const playlist = q.get("playlist-share");
  if (share !== null) return share ? { kind: "share", token: share } : null;
  if (playlist !== null) return playlist ? { kind: "playlist-share", token: playlist } : null;
  const p = q.get("p");
  return p ? { trackId: p } : null;
}

export const linkApiPath = (kind: LinkKind, token: string) =>
  `/api/${kind === "share" ? "shares" : "playlist-shares"}/${encodeURIComponent(token)}`;

// Where the item opens in the web browser.
export function browserAddress(link: Exclude<LinkRef, null>): string {
  return "trackId" in link ? `${siteOrigin()}/p/${link.trackId}` : `${siteOrigin()}/${link.kind}/${link.token}`;
}

export type Preview = {
  title: string;
  subtitle: string | null;
  cover: string | null;
  private: boolean;
  hasPin: boolean;
  approved: boolean;
};

export type Status =
  | { kind: "idle" }
  | { kind: "working" }
  | { kind: "error"; message: string }
  | { kind: "requested" }
  | { kind: "saved"; target: string }
  | { kind: "approved-shared" };

export type View = { preview: Preview | null; problem: string | null; status: Status };

export function readFailure(status: number, data: { error?: unknown; code?: unknown }): { message: string; code: string | null } {
  const message = typeof data.error === "string" && data.error !== "" ? data.error : `Something went wrong (${status})`;
  return { message, code: typeof data.code === "string" ? data.code : null };
}

const isText = (v: unknown): v is string => typeof v === "string";

type TrackAnswer = { track?: { title?: string | null; artist?: string | null; cover_art_path?: string | null; storage_path?: unknown }; is_private?: boolean; has_pin?: boolean };
type PlaylistAnswer = {
  playlist?: { id?: string | null; name?: string | null; owner?: { display_name?: string | null; username?: string | null } | null; track_count?: number | null; cover_art_path?: string | null };
  tracks?: { storage_path?: unknown }[];
  is_private?: boolean;
  has_pin?: boolean;
};

export function trackPreview(a: TrackAnswer): Preview {
  return {
    title: a.track?.title || "Untitled",
    subtitle: a.track?.artist || null,
    cover: a.track?.cover_art_path || null,
    private: a.is_private === true,
    hasPin: a.has_pin === true,
    approved: isText(a.track?.storage_path),
  };
}

export function playlistPreview(a: PlaylistAnswer): Preview {
  const p = a.playlist ?? {};
  const owner = p.owner?.display_name || (p.owner?.username ? `@${p.owner.username}` : null);
  const n = p.track_count ?? 0;
  const count = `${n} ${n === 1 ? "track" : "tracks"}`;
  return {
    title: p.name || "Untitled playlist",
    subtitle: owner ? `${owner} · ${count}` : count,
    cover: p.cover_art_path || null,
    private: a.is_private === true,
    hasPin: a.has_pin === true,
    approved: (a.tracks ?? []).some((t) => isText(t.storage_path)),
  };
}

export type Api = <T = Record<string, unknown>>(method: string, path: string, body?: unknown) => Promise<ApiAnswer<T>>;

export type Effects = {
  api: Api;
  // Whether the signed-in user may read the track (row-level security).
  trackReadable(trackId: string): Promise<boolean>;
  // Whether the playlist is the user's own or one they collaborate on.
  hasPlaylist(playlistId: string): Promise<boolean>;
  // The user's own encrypted copy of another user's track (its id).
  ownCopy(source: SourceTrack): Promise<string>;
  replace(route: string): void;
  refresh(): void;
  onChange(view: View): void;
};

export class OpenLinkFlow {
  private view: View = { preview: null, problem: null, status: { kind: "idle" } };
  private closed = false;
  private poller: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  // Saves after an approval that were refused all the same. The first one
  // asks once more; the next one shows the refusal, so that a link whose
  // approval never lets the save through cannot ask and save without end.
  private refusedAfterApproval = 0;

  constructor(
    private readonly link: Exclude<LinkRef, null>,
    private readonly fx: Effects,
  ) {}

  get current(): View {
    return this.view;
  }

  private set(change: Partial<View>): void {
    if (this.closed) return;
    this.view = { ...this.view, ...change };
    if (change.status && change.status.kind !== "requested") this.stopPolling();
    if (change.status?.kind === "requested") this.startPolling();
    this.fx.onChange(this.view);
  }

  private approve(): void {
    if (this.view.preview) this.set({ preview: { ...this.view.preview, approved: true } });
  }

  private get path(): string {
    if ("trackId" in this.link) throw new Error("a track link has no link API path");
    return linkApiPath(this.link.kind, this.link.token);
  }

  async start(): Promise<void> {
    if ("trackId" in this.link) {
      const readable = await this.fx.trackReadable(this.link.trackId);
      if (this.closed) return;
      if (readable) this.fx.replace(`/tracks/${this.link.trackId}`);
      else this.set({ problem: NOT_READABLE });
      return;
    }
    const kind = this.link.kind;
    const r = await this.fx.api("GET", this.path);
    if (this.closed) return;
    if (r.unreachable) return this.set({ problem: UNREACHABLE_LOAD });
    if (!r.ok) return this.set({ problem: readFailure(r.status, r.data).message });
    let preview: Preview;
    if (kind === "share") {
      preview = trackPreview(r.data as TrackAnswer);
    } else {
      const answer = r.data as PlaylistAnswer;
      const id = answer.playlist?.id;
      if (id && (await this.fx.hasPlaylist(id))) {
        if (!this.closed) this.fx.replace(`/playlists/${id}`);
        return;
      }
      if (this.closed) return;
      preview = playlistPreview(answer);
    }
    this.set({ preview });
    if (preview.private && !preview.approved) {
      const s = await this.fx.api<{ status?: string }>("GET", `${this.path}/request-access`);
      if (this.closed || s.unreachable || !s.ok) return;
      if (s.data.status === "pending") this.set({ status: { kind: "requested" } });
      else if (s.data.status === "approved") this.approve();
    }
  }

  // The main button: ask for access to a private link not yet approved,
  // else save.
  async act(pin: string): Promise<void> {
    const p = this.view.preview;
    if (!p || this.view.status.kind === "working") return;
    if (p.private && !p.approved) await this.requestAccess(pin);
    else await this.save(false);
  }

  async requestAccess(pin = ""): Promise<void> {
    this.set({ status: { kind: "working" } });
    const r = await this.fx.api<{ status?: string }>("POST", `${this.path}/request-access`, pin !== "" ? { access_code: pin } : {});
    if (this.closed) return;
    if (r.unreachable) return this.set({ status: { kind: "error", message: UNREACHABLE } });
    if (!r.ok) return this.set({ status: { kind: "error", message: readFailure(r.status, r.data).message } });
    if (r.data.status === "approved") {
      this.approve();
      return this.save(true);
    }
    this.set({ status: { kind: "requested" } });
  }

  async save(afterApproval: boolean): Promise<void> {
    this.set({ status: { kind: "working" } });
    let r: ApiAnswer<{ playlist_id?: string }>;
    try {
      r = await saveWithOwnCopies(() => this.fx.api<{ playlist_id?: string }>("POST", `${this.path}/save`, {}), this.fx.ownCopy);
    } catch (e) {
      if (this.closed) return;
      return this.set({ status: { kind: "error", message: e instanceof Error && e.message ? e.message : COPY_FAILED } });
    }
    if (this.closed) return;
    if (r.unreachable) return this.set({ status: { kind: "error", message: UNREACHABLE } });
    if (!r.ok) {
      const failure = readFailure(r.status, r.data);
      if (afterApproval && failure.code === "encrypted") {
        this.fx.refresh();
        return this.set({ status: { kind: "approved-shared" } });
      }
      if (failure.code === "encrypted" || r.status === 403) {
        if (afterApproval && ++this.refusedAfterApproval > 1) return this.set({ status: { kind: "error", message: failure.message } });
        return this.requestAccess();
      }
      return this.set({ status: { kind: "error", message: failure.message } });
    }
    this.fx.refresh();
    const playlistId = r.data.playlist_id;
    const isPlaylist = !("trackId" in this.link) && this.link.kind === "playlist-share";
    this.set({ status: { kind: "saved", target: isPlaylist && playlistId ? `/playlists/${playlistId}` : "/tracks" } });
  }

  private startPolling(): void {
    if (this.poller || this.closed) return;
    this.poller = setInterval(() => void this.poll(), POLL_MS);
  }

  private stopPolling(): void {
    if (this.poller) clearInterval(this.poller);
    this.poller = null;
  }

  private async poll(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    try {
      const r = await this.fx.api<{ status?: string }>("GET", `${this.path}/request-access`);
      if (this.closed || this.view.status.kind !== "requested" || r.unreachable || !r.ok) return;
      if (r.data.status === "approved") {
        this.stopPolling();
        this.approve();
        await this.save(true);
      } else if (r.data.status === "denied") {
        this.set({ status: { kind: "error", message: DECLINED } });
      }
    } finally {
      this.polling = false;
    }
  }

  close(): void {
    this.closed = true;
    this.stopPolling();
  }
}

export function defaultEffects(): Omit<Effects, "replace" | "refresh" | "onChange"> {
  return {
    api: siteApi,
    ownCopy: makeOwnCopy,
    async trackReadable(trackId) {
      const { loadBackendClient } = await import("@/lib/backend/client");
      const { data, error } = await (await loadBackendClient()).from("tracks").select("id").eq("id", trackId).maybeSingle();
      return !error && data !== null;
    },
    async hasPlaylist(playlistId) {
      const { loadBackendClient } = await import("@/lib/backend/client");
      const client = await loadBackendClient();
      const { data: session } = await client.auth.getSession();
      const user = session.session?.user.id;
      if (!user) return false;
      const [own, shared] = await Promise.all([
        client.from("playlists").select("id").eq("id", playlistId).eq("user_id", user).maybeSingle(),
        client.from("playlist_collaborators").select("id").eq("playlist_id", playlistId).eq("user_id", user).maybeSingle(),
      ]);
      return own.data !== null || shared.data !== null;
    },
  };
}
