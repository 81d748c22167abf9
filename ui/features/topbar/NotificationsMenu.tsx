"use client";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { AppLink } from "@/lib/components/AppLink";
import { useAppRouter } from "@/lib/router";
import {
  answerRequest,
  answerShare,
  badgeText,
  idsToMarkOnOpen,
  isRequest,
  loadNotifications,
  markRead,
  relativeTime,
  requestFailed,
  rowTarget,
  savePlaylist,
  stillPending,
  unreadCount,
  withRead,
  type ActionState,
  type Notification,
} from "./notifications";

export const POLL_MS = 10_000;

const stroke = { fill: "none", stroke: "currentColor", strokeWidth: 1.6, strokeLinecap: "round", strokeLinejoin: "round" } as const;
function Icon({ children }: { children: ReactNode }) {
  return (
    <svg viewBox="0 0 24 24" className="h-4 w-4 shrink-0" aria-hidden {...stroke}>
      {children}
    </svg>
  );
}
const BELL = <path d="M6 9a6 6 0 0 1 12 0c0 5 2 6.5 2 6.5H4S6 14 6 9Zm4 10a2 2 0 0 0 4 0" />;
function TypeIcon({ n }: { n: Notification }) {
  const avatar = typeof n.metadata.requester_avatar_url === "string" ? n.metadata.requester_avatar_url : null;
  if (isRequest(n) && avatar) {
    // eslint-disable-next-line @next/next/no-img-element
    return <img src={avatar} alt="" className="h-5 w-5 shrink-0 rounded-full object-cover" />;
  }
  switch (n.type) {
    case "playlist_shared":
      return <Icon><path d="M4 6h12M4 12h12M4 18h8m8-3v6m-3-3h6" /></Icon>;
    case "access_request":
      return <Icon><circle cx="9" cy="8" r="3.5" /><path d="M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6m3-11v6m-3-3h6" /></Icon>;
    case "access_approved":
      return <Icon><path d="m5 12 5 5 9-10" /></Icon>;
    case "share_opened":
      return <Icon><path d="M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12Z" /><circle cx="12" cy="12" r="3" /></Icon>;
    case "share_downloaded":
      return <Icon><path d="M12 4v11m-5-5 5 5 5-5M5 20h14" /></Icon>;
    default:
      return <Icon>{BELL}</Icon>;
  }
}

// The signed-in user's id and e-mail address, following sign-ins and
// sign-outs.
export function useSignedInUser(): { id: string; email: string | null } | null {
  const [user, setUser] = useState<{ id: string; email: string | null } | null>(null);
  useEffect(() => {
    const client = getBackendClient();
    let current = true;
    void client.auth.getSession().then(({ data }) => {
      const u = data.session?.user;
      if (current) setUser(u ? { id: u.id, email: u.email ?? null } : null);
    });
    const { data } = client.auth.onAuthStateChange((_event, session) => {
      const u = session?.user;
      setUser((old) => (u ? (old?.id === u.id && old.email === (u.email ?? null) ? old : { id: u.id, email: u.email ?? null }) : null));
    });
    return () => {
      current = false;
      data.subscription.unsubscribe();
    };
  }, []);
  return user;
}

export function NotificationsMenu({ userId }: { userId: string }) {
  const router = useAppRouter();
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<Notification[]>([]);
  const [loading, setLoading] = useState(false);
  // The last load failed: the list stays as it was, and the panel says so
  // rather than claiming that there is nothing.
  const [failed, setFailed] = useState(false);
  const [actions, setActions] = useState<Record<string, ActionState>>({});
  const rootRef = useRef<HTMLDivElement>(null);
  const answering = useRef(new Set<string>());
  const listRef = useRef(list);
  listRef.current = list;

  const load = useCallback(async () => {
    setLoading(true);
    const loaded = await loadNotifications();
    if (loaded) setList(loaded);
    setFailed(loaded === null);
    setLoading(false);
    return loaded;
  }, []);

  useEffect(() => {
    setList([]);
    setActions({});
    setFailed(false);
    void load();
    const timer = setInterval(() => void load(), POLL_MS);
    const onFocus = () => void load();
    const onVisible = () => {
      if (document.visibilityState === "visible") void load();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    const client = getBackendClient();
    const channel = client
      .channel(`notifications:${userId}`)
      .on("postgres_changes", { event: "INSERT", schema: "public", table: "notifications", filter: `user_id=eq.${userId}` }, () => void load())
      .subscribe();
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
      void client.removeChannel(channel);
    };
  }, [userId, load]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && e.target instanceof Node && !rootRef.current.contains(e.target)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const unread = unreadCount(list);
  const setAction = (id: string, state: ActionState) => setActions((a) => ({ ...a, [id]: state }));

  const toggle = () => {
    const opening = !open;
    setOpen(opening);
    if (!opening || unread === 0) return;
    const ids = idsToMarkOnOpen(list);
    if (ids.length === 0) return;
    void markRead(ids).then((ok) => {
      if (ok) setList((l) => withRead(l, ids));
    });
  };

  const clearAll = () => {
    void markRead("all").then((ok) => {
      if (ok) setList((l) => withRead(l, "all"));
    });
  };

  // The request stays in its row until the site has answered, so that a
  // failure shows where the user clicked; an answer lost on the way is
  // settled by what the site holds once the list is loaded again.
  const answer = async (n: Notification, action: "approve" | "deny") => {
    if (!rowOfRequest(n) || answering.current.has(n.id)) return;
    answering.current.add(n.id);
    setAction(n.id, "saving");
    const sent = await answerRequest(n, action);
    const loaded = await load();
    answering.current.delete(n.id);
    if (sent === "sent" || (sent === "unsent" && !stillPending(loaded, n))) {
      setList((l) => withRead(l, [n.id]));
      setAction(n.id, "");
    } else if (sent === "unsent") setAction(n.id, `error:${requestFailed(action, true)}`);
    else if (sent !== "none") setAction(n.id, `error:${sent.error}`);
  };

  const share = async (n: Notification, action: "accept" | "decline") => {
    setAction(n.id, "saving");
    const state = await answerShare(String(n.metadata.track_share_id), action, n.id);
    setAction(n.id, state);
    if (state === "accepted") router.refresh();
  };

  const save = async (n: Notification) => {
    setAction(n.id, "saving");
    const state = await savePlaylist(String(n.metadata.playlist_id));
    setAction(n.id, state);
    if (state === "saved") router.refresh();
  };

  const now = Date.now();
  return (
    <div ref={rootRef} className="relative">
      <button
        type="button"
        aria-label="Notifications"
        onClick={toggle}
        className="relative flex h-8 w-8 items-center justify-center rounded-full text-neutral-300 hover:bg-white/10 hover:text-white"
      >
        <Icon>{BELL}</Icon>
        {unread > 0 && (
          <span className="absolute -right-1 -top-1 flex h-4 min-w-4 items-center justify-center rounded-full bg-red-500 px-1 text-[10px] font-semibold text-white" data-badge>
            {badgeText(unread)}
          </span>
        )}
      </button>
      {open && (
        <div role="dialog" aria-label="Notifications" className="absolute right-0 top-10 z-50 w-80 rounded-xl border border-white/10 bg-neutral-950/95 shadow-2xl backdrop-blur">
          <div className="flex items-center justify-between border-b border-white/10 px-4 py-3">
            <h2 className="text-sm font-semibold text-white">Notifications</h2>
            {list.length > 0 ? (
              <button type="button" onClick={clearAll} className="text-xs text-neutral-400 hover:text-white">
                Clear all
              </button>
            ) : failed ? null : (
              <span className="text-xs text-neutral-500">All caught up</span>
            )}
          </div>
          {failed && (
            <p role="alert" className="px-4 pt-3 text-sm text-red-400">
              Couldn&apos;t load your notifications.
            </p>
          )}
          {list.length === 0 ? (
            failed ? null : <p className="px-4 py-6 text-center text-sm text-neutral-400">{loading ? "Loading…" : "No notifications yet"}</p>
          ) : (
            <ul className="max-h-80 overflow-y-auto">
              {list.map((n) => (
                <Row key={n.id} n={n} now={now} state={actions[n.id]} close={() => setOpen(false)} answer={answer} share={share} save={save} />
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

const rowOfRequest = (n: Notification) => {
  const m = n.metadata;
  const token = m.object_type === "playlist" ? m.playlist_share_token : m.share_token;
  return typeof token === "string" && token !== "" && typeof m.access_request_id === "string" && m.access_request_id !== "";
};

type RowProps = {
  n: Notification;
  now: number;
  state: ActionState | undefined;
  close(): void;
  answer(n: Notification, action: "approve" | "deny"): void;
  share(n: Notification, action: "accept" | "decline"): void;
  save(n: Notification): void;
};

const button = "rounded-full px-3 py-1 text-xs font-medium disabled:opacity-50";

function Row({ n, now, state, close, answer, share, save }: RowProps) {
  const target = rowTarget(n);
  const saving = state === "saving";
  const error = state?.startsWith("error:") ? state.slice("error:".length) : null;
  const stop = (e: { stopPropagation(): void; preventDefault(): void }) => {
    e.stopPropagation();
    e.preventDefault();
  };
  let actions: ReactNode = null;
  if (n.type === "playlist_shared" && typeof n.metadata.playlist_id === "string") {
    actions =
      state === "saved" ? (
        <span className="text-xs text-green-400">Saved to your library ✓</span>
      ) : (
        <>
          <button type="button" disabled={saving} className={`${button} bg-white text-black`} onClick={(e) => (stop(e), save(n))}>
            {saving ? "Saving…" : "Save to library"}
          </button>
          <AppLink href={`/playlists/${n.metadata.playlist_id}`} onClick={(e) => (e.stopPropagation(), close())} className="text-xs text-neutral-300 hover:text-white">
            View
          </AppLink>
        </>
      );
  } else if (n.type === "track_shared" && typeof n.metadata.track_share_id === "string") {
    actions =
      state === "accepted" ? (
        <span className="text-xs text-green-400">Added — listen in the Sonvex iOS app ✓</span>
      ) : state === "declined" ? (
        <span className="text-xs text-neutral-400">Declined</span>
      ) : (
        <>
          <button type="button" disabled={saving} className={`${button} bg-white text-black`} onClick={(e) => (stop(e), share(n, "accept"))}>
            Accept
          </button>
          <button type="button" disabled={saving} className={`${button} bg-white/10 text-white`} onClick={(e) => (stop(e), share(n, "decline"))}>
            Decline
          </button>
        </>
      );
  } else if (isRequest(n) && !n.read) {
    actions = (
      <>
        <button type="button" disabled={saving} className={`${button} bg-white text-black`} onClick={(e) => (stop(e), answer(n, "approve"))}>
          Approve
        </button>
        <button type="button" disabled={saving} className={`${button} bg-white/10 text-white`} onClick={(e) => (stop(e), answer(n, "deny"))}>
          Deny
        </button>
      </>
    );
  }
  const content = (
    <div className="flex gap-3">
      <span className="mt-0.5 text-neutral-400">
        <TypeIcon n={n} />
      </span>
      <div className="min-w-0 flex-1">
        <p className={`text-sm ${n.read ? "text-neutral-300" : "font-medium text-white"}`}>{n.title}</p>
        {n.body && <p className="truncate text-xs text-neutral-400">{n.body}</p>}
        <p className="mt-0.5 text-[11px] text-neutral-500">{relativeTime(n.created_at, now)}</p>
        {(actions || error) && (
          <div className="mt-2 flex flex-wrap items-center gap-2">
            {actions}
            {error && <span className="text-xs text-red-400">{error}</span>}
          </div>
        )}
      </div>
      {!n.read && <span className="mt-1.5 h-2 w-2 shrink-0 rounded-full bg-sky-400" aria-label="Unread" />}
    </div>
  );
  return (
    <li className={`border-b border-white/5 last:border-0 ${n.read ? "" : "bg-white/[0.04]"}`} data-notification={n.id}>
      {target ? (
        <AppLink href={target} onClick={close} className="block px-4 py-3 hover:bg-white/5">
          {content}
        </AppLink>
      ) : (
        <div className="px-4 py-3">{content}</div>
      )}
    </li>
  );
}
