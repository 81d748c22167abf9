"use client";
// The plain seek bar: the played part and a knob, the time under the
// pointer, and an invisible range input that seeks.

import { useState } from "react";
import { formatTime, playedPercent } from "@/features/waveform/draw";

export function SeekBar({ time, duration, seek, large = false }: { time: number; duration: number; seek: (t: number) => void; large?: boolean }) {
  const [hover, setHover] = useState<number | null>(null);
  const pct = playedPercent(time, duration);
  return (
    <div
      className={`group relative w-full ${large ? "h-5" : "h-4"}`}
      onMouseMove={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        setHover(r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : null);
      }}
      onMouseLeave={() => setHover(null)}
    >
      <div className={`absolute left-0 right-0 top-1/2 -translate-y-1/2 rounded-full bg-white/15 ${large ? "h-1.5" : "h-1"}`}>
        <div className="h-full rounded-full bg-white" style={{ width: `${pct}%` }} />
      </div>
      <div className="absolute top-1/2 h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full bg-white shadow" style={{ left: `${pct}%` }} />
      {hover !== null && (
        <div className="pointer-events-none absolute -top-6 -translate-x-1/2 rounded bg-black/80 px-1.5 py-0.5 font-mono text-[10px] text-white" style={{ left: `${hover * 100}%` }}>
          {formatTime(hover * duration)}
        </div>
      )}
      <input
        type="range"
        aria-label="Seek"
        min={0}
        max={duration > 0 ? duration : 1}
        step={0.1}
        value={Math.min(time, duration > 0 ? duration : 1)}
        onInput={(e) => seek(Number((e.target as HTMLInputElement).value))}
        onChange={(e) => seek(Number(e.target.value))}
        className="absolute inset-0 h-full w-full cursor-pointer opacity-0"
      />
    </div>
  );
}
