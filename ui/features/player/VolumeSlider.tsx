"use client";
// The volume slider: pointer presses and drags set the volume from the
// pointer's place, the arrow keys step it by 0.05.

import { useRef } from "react";
import { sliderKeyVolume, sliderPointerVolume } from "./view-rules";

export function VolumeSlider({ volume, muted, setVolume, className = "w-24" }: { volume: number; muted: boolean; setVolume: (v: number) => void; className?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const shown = muted ? 0 : volume;
  const fromPointer = (clientX: number) => {
    const r = box.current?.getBoundingClientRect();
    if (r && r.width > 0) setVolume(sliderPointerVolume((clientX - r.left) / r.width));
  };
  return (
    <div
      ref={box}
      role="slider"
      tabIndex={0}
      aria-label="Volume"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown * 100)}
      data-volume-slider=""
      className={`relative h-4 cursor-pointer ${className}`}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        fromPointer(e.clientX);
      }}
      onPointerMove={(e) => {
        if (e.currentTarget.hasPointerCapture?.(e.pointerId)) fromPointer(e.clientX);
      }}
      onKeyDown={(e) => {
        const v = sliderKeyVolume(e.key, volume);
        if (v === null) return;
        e.preventDefault();
        setVolume(v);
      }}
    >
      <div className="absolute left-0 right-0 top-1/2 h-1 -translate-y-1/2 rounded-full bg-white/15">
        <div className="h-full rounded-full bg-white" style={{ width: `${shown * 100}%` }} />
      </div>
    </div>
  );
}
