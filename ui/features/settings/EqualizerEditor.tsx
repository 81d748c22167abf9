"use client";
// The equaliser: preset chips and five band sliders that drag, step with
// the arrow keys and reset with a double click.

import { useRef, type KeyboardEvent, type PointerEvent } from "react";
import { usePlayer } from "@/features/player/PlayerProvider";
import { BANDS, CUSTOM_PRESET, EQ_PRESETS, MAX_GAIN_DB } from "@/features/player/equalizer";
import { customGainsFor, gainFromPointer, gainText, knobFraction, stepGain } from "./settings";

const CHIPS = [...Object.entries(EQ_PRESETS).map(([key, p]) => ({ key, label: p.label })), { key: CUSTOM_PRESET, label: "Custom" }];
const SLIDER_PX = 140;

export function EqualizerEditor() {
  const { eqPreset, setEQ, customBands, setCustomEQ } = usePlayer();
  const shown = eqPreset === CUSTOM_PRESET ? customBands : (EQ_PRESETS[eqPreset]?.gains ?? EQ_PRESETS.flat.gains);
  const drag = useRef<{ band: number; rect: DOMRect } | null>(null);

  const setBand = (band: number, gain: number) => {
    const next = customGainsFor(shown, band, gain, eqPreset);
    if (next) setCustomEQ(next);
  };

  const onPointerDown = (band: number) => (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const rect = e.currentTarget.getBoundingClientRect();
    drag.current = { band, rect };
    setBand(band, gainFromPointer(e.clientY, rect.top, rect.height));
  };
  const onPointerMove = (band: number) => (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d && d.band === band) setBand(band, gainFromPointer(e.clientY, d.rect.top, d.rect.height));
  };
  const endDrag = () => {
    drag.current = null;
  };
  const onKeyDown = (band: number) => (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
    e.preventDefault();
    setBand(band, stepGain(shown[band], e.key === "ArrowUp" ? 1 : -1));
  };

  return (
    <div>
      <div className="flex flex-wrap gap-2">
        {CHIPS.map((chip) => {
          const on = chip.key === eqPreset;
          return (
            <button
              key={chip.key}
              type="button"
              aria-pressed={on}
              onClick={() => setEQ(chip.key)}
              className={`rounded-full px-3 py-1 text-xs font-medium ${on ? "bg-white text-black" : "bg-white/10 text-white/70 hover:bg-white/15"}`}
            >
              {chip.label}
            </button>
          );
        })}
      </div>
      <div className="mt-5 flex gap-4">
        <div className="flex flex-col justify-between text-[10px] text-white/40" style={{ height: SLIDER_PX }}>
          <span>+12</span>
          <span>0</span>
          <span>−12</span>
        </div>
        {BANDS.map((b, band) => {
          const gain = shown[band] ?? 0;
          const knob = knobFraction(gain) * 100;
          const fillTop = gain > 0 ? knob : 50;
          const fillHeight = Math.abs(knob - 50);
          return (
            <div key={b.label} className="flex flex-col items-center gap-1">
              <div
                role="slider"
                tabIndex={0}
                aria-label={`${b.label} Hz`}
                aria-orientation="vertical"
                aria-valuemin={-MAX_GAIN_DB}
                aria-valuemax={MAX_GAIN_DB}
                aria-valuenow={gain}
                onPointerDown={onPointerDown(band)}
                onPointerMove={onPointerMove(band)}
                onPointerUp={endDrag}
                onPointerCancel={endDrag}
                onDoubleClick={() => setBand(band, 0)}
                onKeyDown={onKeyDown(band)}
                className="relative w-6 cursor-pointer touch-none"
                style={{ height: SLIDER_PX }}
              >
                <div className="absolute left-1/2 top-0 h-full w-1 -translate-x-1/2 rounded-full bg-white/10" />
                <div className="absolute left-1/2 top-1/2 h-px w-3 -translate-x-1/2 bg-white/30" />
                <div className="absolute left-1/2 w-1 -translate-x-1/2 rounded-full bg-white/70" style={{ top: `${fillTop}%`, height: `${fillHeight}%` }} />
                <div className="absolute left-1/2 h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full bg-white shadow" style={{ top: `${knob}%` }} />
              </div>
              <span className="text-[11px] tabular-nums text-white/80">{gainText(gain)}</span>
              <span className="text-[10px] text-white/40">{b.label}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
