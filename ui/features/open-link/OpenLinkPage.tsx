"use client";
import { useEffect, useRef, useState } from "react";
import { openExternalUrl } from "@/lib/native";
import { useAppRouter, useSearchParams } from "@/lib/router";
import { backendUrl } from "@/lib/settings";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { browserAddress, defaultEffects, linkFromQuery, OpenLinkFlow, type View } from "./flow";

const EMPTY: View = { preview: null, problem: null, status: { kind: "idle" } };

// Where a shared link lands: what it points to, the access request (with a
// PIN) and the wait for the owner's answer, and saving it to the library.
export function OpenLinkPage() {
  const query = useSearchParams();
  const router = useAppRouter();
  const link = linkFromQuery(query ?? new URLSearchParams());
  const key = link === null ? "" : "trackId" in link ? `p:${link.trackId}` : `${link.kind}:${link.token}`;
  const [view, setView] = useState<View>(EMPTY);
  const [pin, setPin] = useState("");
  const flow = useRef<OpenLinkFlow | null>(null);
  const routerRef = useRef(router);
  routerRef.current = router;

  useEffect(() => {
    setView(EMPTY);
    setPin("");
    if (link === null) return;
    const f = new OpenLinkFlow(link, {
      ...defaultEffects(),
      replace: (route) => routerRef.current.replace(route),
      refresh: () => routerRef.current.refresh(),
      onChange: setView,
    });
    flow.current = f;
    void f.start();
    return () => {
      f.close();
      if (flow.current === f) flow.current = null;
    };
    // The link is named by its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const back = () => {
    if (window.history.length > 1) window.history.back();
    else router.push("/home");
  };

  const isP = link !== null && "trackId" in link;
  const isPlaylist = link !== null && !("trackId" in link) && link.kind === "playlist-share";
  let body;
  if (link === null) {
    body = <p className="text-center text-sm text-neutral-300">This link isn&apos;t one Sonvex can open.</p>;
  } else if (view.problem !== null) {
    body = (
      <div className="text-center">
        <h1 className="text-lg font-semibold text-white">{isP ? "Open in browser" : "Couldn't open this link"}</h1>
        <p className="mt-2 text-sm text-neutral-400">{view.problem}</p>
        {isP && (
          <button type="button" onClick={() => void openExternalUrl(browserAddress(link))} className="mt-5 rounded-full bg-white px-5 py-2 text-sm font-medium text-black">
            Open in browser
          </button>
        )}
      </div>
    );
  } else if (view.preview === null) {
    body = (
      <div className="flex flex-col items-center gap-4" aria-busy>
        <div className="h-48 w-48 animate-pulse rounded-xl bg-white/10" />
        <div className="h-5 w-40 animate-pulse rounded bg-white/10" />
        <div className="h-4 w-28 animate-pulse rounded bg-white/5" />
      </div>
    );
  } else {
    const p = view.preview;
    const s = view.status;
    let actions;
    if (s.kind === "saved") {
      actions = (
        <>
          <p className="text-sm text-green-400">Added to your library</p>
          <button type="button" onClick={() => router.push(s.target)} className="rounded-full bg-white px-5 py-2 text-sm font-medium text-black">
            {isPlaylist ? "Open playlist" : "Go to library"}
          </button>
        </>
      );
    } else if (s.kind === "approved-shared") {
      actions = (
        <>
          <p className="text-sm text-green-400">Access approved</p>
          <button type="button" onClick={() => router.push("/home")} className="rounded-full bg-white px-5 py-2 text-sm font-medium text-black">
            Open Shared with you
          </button>
        </>
      );
    } else if (s.kind === "requested") {
      actions = (
        <>
          <p className="flex items-center gap-2 text-sm text-white">
            <span className="h-2 w-2 animate-pulse rounded-full bg-amber-400" aria-hidden />
            Request sent — waiting for approval
          </p>
          <p className="max-w-xs text-center text-xs text-neutral-400">
            This opens on its own as soon as the owner approves. You can leave this screen; you&apos;ll get a notification too.
          </p>
        </>
      );
    } else {
      const asking = p.private && !p.approved;
      actions = (
        <>
          {asking && p.hasPin && (
            <input
              value={pin}
              onChange={(e) => setPin(e.target.value)}
              placeholder="PIN"
              inputMode="numeric"
              aria-label="PIN"
              className="w-32 rounded-lg border border-white/15 bg-white/5 px-3 py-2 text-center text-sm text-white outline-none focus:border-white/40"
            />
          )}
          <button
            type="button"
            disabled={s.kind === "working"}
            onClick={() => void flow.current?.act(pin)}
            className="rounded-full bg-white px-5 py-2 text-sm font-medium text-black disabled:opacity-60"
          >
            {s.kind === "working" ? "Working…" : asking ? "Request access" : "Save to library"}
          </button>
          {s.kind === "error" && (
            <p role="alert" className="text-sm text-red-400">
              {s.message}
            </p>
          )}
        </>
      );
    }
    body = (
      <div className="flex flex-col items-center text-center">
        {p.cover ? (
          // eslint-disable-next-line @next/next/no-img-element
          <img src={`${backendUrl()}/storage/v1/object/public/covers/${p.cover}`} alt="" className="h-48 w-48 rounded-xl object-cover" />
        ) : (
          <span className="block h-48 w-48 overflow-hidden rounded-xl">
            <DefaultCover playlist={isPlaylist} />
          </span>
        )}
        <h1 className="mt-5 text-xl font-semibold text-white">{p.title}</h1>
        {p.subtitle && <p className="mt-1 text-sm text-neutral-300">{p.subtitle}</p>}
        <p className="mt-1 text-xs text-neutral-500">
          {isPlaylist ? "Shared playlist" : "Shared track"}
          {p.private ? " · Private link" : ""}
        </p>
        <div className="mt-6 flex flex-col items-center gap-3">{actions}</div>
      </div>
    );
  }

  return (
    <main className="mx-auto max-w-xl px-6 py-8">
      <button type="button" onClick={back} className="mb-8 flex items-center gap-1 text-sm text-neutral-400 hover:text-white">
        <svg viewBox="0 0 24 24" className="h-4 w-4" aria-hidden fill="none" stroke="currentColor" strokeWidth={1.8}>
          <path d="m15 18-6-6 6-6" />
        </svg>
        Back
      </button>
      {body}
    </main>
  );
}
