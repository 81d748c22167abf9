"use client";
// "Feedback received": the comments listeners left through the track's
// share links, each removable by the owner.

import { useEffect, useState } from "react";
import { AppLink } from "@/lib/components/AppLink";
import { countText } from "@/lib/text";
import { siteApi } from "@/features/sharing/api";
import { LibraryIcon } from "@/features/library/icons";
import { commentAge, commentPosition, commentVia, type Comment } from "./track";

export function TrackFeedback({ trackId }: { trackId: string }) {
  const [comments, setComments] = useState<Comment[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void siteApi<{ comments?: Comment[] }>("GET", `/api/tracks/${trackId}/feedback`).then((r) => {
      if (!live) return;
      if (!r.unreachable && r.ok && Array.isArray(r.data.comments)) {
        setComments(r.data.comments);
        setLoadFailed(false);
      } else setLoadFailed(true);
    });
    return () => {
      live = false;
    };
  }, [trackId]);

  // The comment goes from the list only once the site has deleted it.
  const remove = async (c: Comment) => {
    setError(null);
    const r = await siteApi("DELETE", `/api/tracks/${trackId}/feedback`, { comment_id: c.id });
    if (!r.unreachable && r.ok) setComments((list) => (list ?? []).filter((x) => x.id !== c.id));
    else setError("Couldn't delete the comment. Try again.");
  };

  const now = Date.now();
  return (
    <section aria-label="Feedback" className="max-w-lg space-y-3 rounded-2xl border border-white/10 bg-white/5 p-5">
      <h2 className="font-semibold">
        Feedback received
        {comments && comments.length > 0 && <span className="ml-2 text-sm font-normal text-white/50">{countText(comments.length, "comment", "comments")}</span>}
      </h2>
      {error && <p className="text-sm text-red-400">{error}</p>}
      {loadFailed && comments === null ? (
        <p className="text-sm text-red-400">Couldn&apos;t load the feedback. Check your connection and try again.</p>
      ) : comments === null ? (
        <p className="text-sm text-white/50">Loading…</p>
      ) : comments.length === 0 ? (
        <p className="text-sm text-white/50">No feedback yet. Share this track to receive comments.</p>
      ) : (
        <ul className="space-y-3">
          {comments.map((c) => {
            const via = commentVia(c);
            const at = commentPosition(c.timestamp_secs);
            return (
              <li key={c.id} className="group relative rounded-lg bg-black/20 p-3 text-sm">
                <p className="flex flex-wrap items-baseline gap-x-2 text-xs text-white/50">
                  <span className="font-medium text-white">{c.commenter_name || "Anonymous"}</span>
                  {at && <span>{at}</span>}
                  <span>{commentAge(c.created_at, now)}</span>
                  {via && (
                    <AppLink href={via.href} target="_blank" title={via.title} className="underline hover:text-white">
                      {via.text}
                    </AppLink>
                  )}
                </p>
                <p className="mt-1 whitespace-pre-line text-white/90">{c.body}</p>
                <button
                  type="button"
                  aria-label="Delete comment"
                  className="absolute right-2 top-2 rounded p-1 text-white/40 opacity-0 hover:text-red-300 group-hover:opacity-100 focus:opacity-100"
                  onClick={() => void remove(c)}
                >
                  <LibraryIcon name="trash" className="h-4 w-4" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
