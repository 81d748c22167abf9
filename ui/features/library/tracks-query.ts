// The library page's query: every track of the user, newest first. A
// failed load is told apart from an empty library.

import type { PageQuery } from "@/lib/backend/cached-query";
import { LIBRARY_COLUMNS, type LibraryRow } from "./library";

export type LoadedTracks = { rows: LibraryRow[]; failed: boolean };

export const tracksQuery: PageQuery<LoadedTracks> = {
  name: "tracks",
  async loader(client) {
    const { data, error } = await client.from("tracks").select(LIBRARY_COLUMNS).order("created_at", { ascending: false });
    return { rows: (data as LibraryRow[] | null) ?? [], failed: Boolean(error) };
  },
};
