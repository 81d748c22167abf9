"use client";
// The queue above the bar: the current track, then every track after it,
// each playable, removable and draggable to another place.

import { useState } from "react";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { Icon } from "./icons";
import { usePlayer } from "./PlayerProvider";
import type { PlayerTrack } from "./types";
import { queueCount } from "./view-rules";

function Cover({ track, size }: { track: PlayerTrack; size: number }) {
  return (
    <span className="block shrink-0 overflow-hidden rounded" style={{ width: size, height: size }}>
      {track.cover_art_url ? <img src={track.cover_art_url} alt="" className="h-full w-full object-cover" /> : <DefaultCover />}
    </span>
  );
}

export function QueuePanel({ bottom }: { bottom: number }) {
  const p = usePlayer();
  const [source, setSource] = useState<number | null>(null);
  const [target, setTarget] = useState<number | null>(null);
  const ci = p.currentIndex;
  const current = ci !== null ? p.queue[ci] : undefined;
  const upNext = ci === null ? [] : p.queue.map((t, i) => ({ t, i })).slice(ci + 1);

  return (
    <section
      aria-label="Queue"
      className="fixed left-1/2 z-[55] w-[min(480px,calc(100vw-24px))] -translate-x-1/2 overflow-y-auto rounded-2xl border border-white/10 bg-black/90 p-4 text-sm text-white shadow-2xl backdrop-blur-xl"
      style={{ bottom: bottom + 8, maxHeight: "50vh" }}
    >
      <div className="mb-3 flex items-baseline justify-between">
        <h2 className="text-base font-semibold">Queue</h2>
        <span className="text-white/50">{queueCount(p.queue.length)}</span>
      </div>
      {current && (
        <div className="mb-3">
          <p className="mb-1 text-xs uppercase tracking-wide text-white/40">Now playing</p>
          <div className="flex items-center gap-3">
            <Cover track={current} size={36} />
            <div className="min-w-0 flex-1">
              <p className="truncate">{current.title || "Untitled"}</p>
              <p className="truncate text-white/50">{current.artist || "Unknown"}</p>
            </div>
            <span aria-hidden="true" className="flex h-4 items-end gap-0.5">
              {[0, 1, 2].map((b) => (
                <span key={b} className="w-0.5 animate-pulse bg-white" style={{ height: `${6 + b * 4}px`, animationDelay: `${b * 150}ms` }} />
              ))}
            </span>
          </div>
        </div>
      )}
      <p className="mb-1 text-xs uppercase tracking-wide text-white/40">Up next</p>
      {upNext.length === 0 ? (
        <p className="text-white/50">Nothing queued after this track</p>
      ) : (
        <ul>
          {upNext.map(({ t, i }) => (
            <li
              key={`${t.id}-${i}`}
              draggable
              data-queue-row={i}
              className={`flex items-center gap-2 rounded-lg px-1 py-1 ${target === i && source !== i ? "bg-white/10" : ""} ${source === i ? "opacity-50" : ""}`}
              onDragStart={(e) => {
                setSource(i);
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", String(i));
              }}
              onDragOver={(e) => {
                e.preventDefault();
                setTarget(i);
              }}
              onDrop={(e) => {
                e.preventDefault();
                if (source !== null && source !== i) p.reorderQueue(source, i);
                setSource(null);
                setTarget(null);
              }}
              onDragEnd={() => {
                setSource(null);
                setTarget(null);
              }}
            >
              <span className="cursor-grab text-white/30">
                <Icon name="grip" className="h-4 w-4" />
              </span>
              <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left" onClick={() => p.playAt(i)}>
                <Cover track={t} size={32} />
                <span className="min-w-0">
                  <span className="block truncate">{t.title || "Untitled"}</span>
                  <span className="block truncate text-white/50">{t.artist || "Unknown"}</span>
                </span>
              </button>
              <button type="button" aria-label="Remove from queue" className="rounded p-1 text-white/40 hover:text-white" onClick={() => p.removeFromQueue(i)}>
                <Icon name="close" className="h-4 w-4" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
