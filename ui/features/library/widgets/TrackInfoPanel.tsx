"use client";
// "Track info": a modal over a dimmed backdrop with one line per known
// field of the track.

import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { trackInfoLines, type InfoTrack } from "./track-info";

const TONES = { red: "text-red-400", yellow: "text-yellow-300", green: "text-green-400" } as const;

export function TrackInfoPanel({ track, onClose }: { track: InfoTrack; onClose: () => void }) {
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  if (!mounted) return null;
  return createPortal(
    <div
      className="fixed inset-0 z-[900] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label="Track info" className="w-[360px] max-w-[90vw] rounded-2xl border border-white/10 bg-neutral-950 p-5 text-sm text-white">
        <div className="mb-4 flex items-center justify-between">
          <h2 className="text-base font-semibold">Track info</h2>
          <button type="button" aria-label="Close" className="rounded p-1 text-white/60 hover:text-white" onClick={onClose}>
            ✕
          </button>
        </div>
        <dl className="space-y-2">
          {trackInfoLines(track).map((line) => (
            <div key={line.label} className="flex justify-between gap-4">
              <dt className="text-white/50">{line.label}</dt>
              <dd className={`truncate text-right ${line.tone ? TONES[line.tone] : ""}`}>{line.value}</dd>
            </div>
          ))}
        </dl>
      </div>
    </div>,
    document.body,
  );
}
