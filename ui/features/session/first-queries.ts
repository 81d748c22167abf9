// The query each route's page makes first. The session guard starts it as
// soon as it has read the session, while its own checks still run, and the
// page takes that load's value when it shows.

import type { PageQuery } from "@/lib/backend/cached-query";
import { tracksQuery } from "@/features/library/tracks-query";

const FIRST_QUERIES: Record<string, readonly PageQuery[]> = {
  "/tracks": [tracksQuery as PageQuery],
};

// `path` as useAppPathname reports it.
export const firstQueries = (path: string): readonly PageQuery[] => FIRST_QUERIES[path] ?? [];
