"use client";
// The settings page's "Playback" card: the crossfade length and the
// equaliser that the player applies.

import { usePlayer } from "@/features/player/PlayerProvider";
import { EqualizerEditor } from "./EqualizerEditor";
import { crossfadeLabel } from "./settings";

export function PlaybackCard() {
  const { crossfadeSecs, setCrossfade } = usePlayer();
  return (
    <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5">
      <h2 className="text-base font-semibold text-white">Playback</h2>
      <div className="mt-4">
        <div className="flex items-center justify-between text-sm">
          <label htmlFor="crossfade" className="text-white">
            Crossfade
          </label>
          <span className="tabular-nums text-white/60" data-testid="crossfade-value">
            {crossfadeLabel(crossfadeSecs)}
          </span>
        </div>
        <input
          id="crossfade"
          type="range"
          min={0}
          max={12}
          step={1}
          value={crossfadeSecs}
          onChange={(e) => setCrossfade(Number(e.target.value))}
          className="mt-2 w-full accent-white"
        />
        <div className="flex justify-between text-[11px] text-white/40">
          <span>Off</span>
          <span>12s</span>
        </div>
      </div>
      <div className="mt-6">
        <h3 className="mb-3 text-sm text-white">Equalizer</h3>
        <EqualizerEditor />
      </div>
    </section>
  );
}
