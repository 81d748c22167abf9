// What the playlists pages load from the backend and send to the web site.
// A load that fails answers `failed` (the page shows it), never an empty
// list.

import type { SupabaseClient, User } from "@supabase/supabase-js";
import { errorText, siteApi } from "@/features/sharing/api";
import type { PlayableRow } from "@/features/library/widgets/track-rules";
import { changesSoFar } from "./changes";
import { toItems, type PlaylistCard, type PlaylistItem, type PlaylistTrackRow } from "./logic";

// `seen`: the changes made in the page when the load began (changes.ts).
export type Loaded<T> = { failed: true } | ({ failed: false; seen: number } & T);

export type PlaylistsAnswer = Loaded<{ own: PlaylistCard[]; shared: PlaylistCard[] }>;

type Owners = Record<string, { username?: string | null; display_name?: string | null; avatar_path?: string | null }>;

export async function fetchOwners(ids: string[]): Promise<Owners> {
  const r = await siteApi<{ owners?: Owners }>("GET", `/api/playlist-owners?ids=${ids.map(encodeURIComponent).join(",")}`);
  if (r.unreachable || !r.ok || !r.data.owners || typeof r.data.owners !== "object") return {};
  return r.data.owners;
}

export async function loadPlaylists(client: SupabaseClient, user: User): Promise<PlaylistsAnswer> {
  const seen = changesSoFar();
  const [own, collab] = await Promise.all([
    client.from("playlists").select("id, name, created_at, cover_art_path, is_public, show_on_profile").eq("user_id", user.id).order("created_at", { ascending: false }),
    client.from("playlist_collaborators").select("playlist_id").eq("user_id", user.id),
  ]);
  if (own.error || collab.error) return { failed: true };
  const sharedIds = (collab.data ?? []).map((r) => r.playlist_id as string);
  let shared: Record<string, unknown>[] = [];
  if (sharedIds.length > 0) {
    const r = await client.from("playlists").select("id, name, created_at, cover_art_path, user_id").in("id", sharedIds).order("created_at", { ascending: false });
    if (r.error) return { failed: true };
    shared = r.data ?? [];
  }
  const ownRows = (own.data ?? []) as Record<string, unknown>[];
  const all = [...ownRows, ...shared].map((p) => p.id as string);
  const counts = new Map<string, number>();
  if (all.length > 0) {
    const r = await client.from("playlist_tracks").select("playlist_id").in("playlist_id", all);
    if (r.error) return { failed: true };
    for (const row of r.data ?? []) counts.set(row.playlist_id as string, (counts.get(row.playlist_id as string) ?? 0) + 1);
  }
  const owners = shared.length > 0 ? await fetchOwners(shared.map((p) => p.id as string)) : {};
  const card = (p: Record<string, unknown>): PlaylistCard => ({
    id: p.id as string,
    name: p.name as string,
    created_at: p.created_at as string,
    cover_art_path: (p.cover_art_path as string | null) ?? null,
    track_count: counts.get(p.id as string) ?? 0,
  });
  return {
    failed: false,
    seen,
    own: ownRows.map((p) => ({ ...card(p), is_public: p.is_public === true, show_on_profile: p.show_on_profile === true })),
    shared: shared.map((p) => ({ ...card(p), user_id: p.user_id as string, owner_username: owners[p.id as string]?.username ?? null })),
  };
}

export type PlaylistRows = { tracks: PlayableRow | null }[];

// A playlist's rows with their embedded tracks, in position order.
export async function loadPlayRows(client: SupabaseClient, playlistId: string): Promise<PlaylistRows> {
  const r = await client
    .from("playlist_tracks")
    .select("position, tracks(id, title, artist, storage_path, encryption_version, web_storage_path, format, duration, cover_art_path)")
    .eq("playlist_id", playlistId)
    .order("position", { ascending: true });
  if (r.error) throw new Error(r.error.message);
  return (r.data ?? []) as unknown as PlaylistRows;
}

export type PlaylistRecord = {
  id: string;
  name: string;
  created_at: string;
  cover_art_path: string | null;
  user_id: string;
};

export type PlaylistView = Loaded<{
  missing: boolean;
  playlist: PlaylistRecord | null;
  items: PlaylistItem[];
  isOwner: boolean;
  collaborator: { role: string | null } | null;
  owner: { username: string | null; display_name: string | null; avatar_path: string | null } | null;
  description: string | null;
  userId: string;
}>;

export async function loadPlaylist(client: SupabaseClient, user: User, id: string | null): Promise<PlaylistView> {
  const seen = changesSoFar();
  const empty = { failed: false as const, seen, missing: true, playlist: null, items: [], isOwner: false, collaborator: null, owner: null, description: null, userId: user.id };
  if (!id) return empty;
  const p = await client.from("playlists").select("id, name, created_at, cover_art_path, user_id").eq("id", id).maybeSingle();
  if (p.error) return { failed: true };
  if (!p.data) return empty;
  const playlist = p.data as PlaylistRecord;
  const isOwner = playlist.user_id === user.id;
  let collaborator: { role: string | null } | null = null;
  let owner: { username: string | null; display_name: string | null; avatar_path: string | null } | null = null;
  if (!isOwner) {
    const [role, owners] = await Promise.all([
      client.from("playlist_collaborators").select("role").eq("playlist_id", id).eq("user_id", user.id).maybeSingle(),
      fetchOwners([id]),
    ]);
    if (role.error) return { failed: true };
    collaborator = role.data ? { role: (role.data.role as string | null) ?? null } : null;
    const o = owners[id];
    owner = o ? { username: o.username ?? null, display_name: o.display_name ?? null, avatar_path: o.avatar_path ?? null } : null;
  }
  const [rows, desc] = await Promise.all([
    client.rpc("get_playlist_tracks", { p_playlist_id: id }),
    client.from("playlists").select("description").eq("id", id).maybeSingle(),
  ]);
  if (rows.error || desc.error) return { failed: true };
  return {
    failed: false,
    seen,
    missing: false,
    playlist,
    items: toItems((rows.data ?? []) as PlaylistTrackRow[], playlist),
    isOwner,
    collaborator,
    owner,
    description: (desc.data?.description as string | null) ?? null,
    userId: user.id,
  };
}

// A change sent to the web site: done, or the text to show.
export type Sent<T = Record<string, unknown>> = { ok: true; data: T; status: number } | { ok: false; error: string; status: number | null };

export async function send<T = Record<string, unknown>>(method: string, path: string, body: unknown, fallback: string, offline = fallback): Promise<Sent<T>> {
  const r = await siteApi<T>(method, path, body);
  if (r.unreachable) return { ok: false, error: offline, status: null };
  if (!r.ok) return { ok: false, error: errorText(r.data, fallback), status: r.status };
  return { ok: true, data: r.data, status: r.status };
}

// The cover form: the file under the field "cover".
export async function sendCover(playlistId: string, file: File, fallback: string): Promise<Sent<{ cover_art_path?: string }>> {
  const form = new FormData();
  form.append("cover", file);
  // The form as bytes with its own boundary in the Content-Type, so that any
  // transport sends exactly what the boundary describes.
  const encoded = new Request("http://localhost/", { method: "POST", body: form });
  const contentType = encoded.headers.get("Content-Type") ?? "multipart/form-data";
  let r: Response;
  try {
    const bytes = new Uint8Array(await encoded.arrayBuffer());
    r = await fetch(`/api/playlists/${encodeURIComponent(playlistId)}/cover`, { method: "POST", headers: { "Content-Type": contentType }, body: bytes });
  } catch {
    return { ok: false, error: `${fallback} Check your connection.`.trim(), status: null };
  }
  let data: Record<string, unknown> = {};
  try {
    data = (await r.json()) as Record<string, unknown>;
  } catch {
    data = {};
  }
  if (!r.ok) return { ok: false, error: errorText(data, fallback), status: r.status };
  return { ok: true, data: data as { cover_art_path?: string }, status: r.status };
}
