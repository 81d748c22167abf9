"use client";
// The buttons the bar and the Now Playing view share.

import { useEffect, useRef, useState } from "react";
import { formatTime } from "@/features/waveform/draw";
import { Icon } from "./icons";
import { usePlayer } from "./PlayerProvider";
import { REPEAT_TITLES, SLEEP_OPTIONS, volumeIcon } from "./view-rules";

export const roundButton = "flex h-9 w-9 items-center justify-center rounded-full text-white/70 hover:text-white disabled:opacity-30 disabled:hover:text-white/70";

export function ShuffleButton() {
  const p = usePlayer();
  return (
    <button type="button" aria-label="Shuffle" aria-pressed={p.isShuffle} className={`${roundButton} ${p.isShuffle ? "text-white" : ""}`} onClick={p.toggleShuffle}>
      <Icon name="shuffle" className={`h-4 w-4 ${p.isShuffle ? "text-[var(--accent,#fff)]" : ""}`} />
    </button>
  );
}

export function RepeatButton() {
  const p = usePlayer();
  const on = p.repeatMode !== "off";
  return (
    <button type="button" aria-label={`Repeat: ${p.repeatMode}`} title={REPEAT_TITLES[p.repeatMode]} className={`${roundButton} relative ${on ? "text-white" : ""}`} onClick={p.toggleRepeat}>
      <Icon name="repeat" className="h-4 w-4" />
      {p.repeatMode === "one" && <span className="absolute right-1 top-1 text-[9px] font-bold">1</span>}
    </button>
  );
}

export function PlayPauseButton({ big = false }: { big?: boolean }) {
  const p = usePlayer();
  return (
    <button
      type="button"
      aria-label={p.isPlaying ? "Pause" : "Play"}
      className={`flex items-center justify-center rounded-full bg-white text-black hover:scale-105 ${big ? "h-14 w-14" : "h-9 w-9"}`}
      onClick={p.togglePlay}
    >
      <Icon name={p.isPlaying ? "pause" : "play"} className={big ? "h-7 w-7" : "h-5 w-5"} />
    </button>
  );
}

export function PrevButton() {
  const p = usePlayer();
  return (
    <button type="button" aria-label="Previous" className={roundButton} onClick={p.prev}>
      <Icon name="prev" className="h-4 w-4" />
    </button>
  );
}

export function NextButton() {
  const p = usePlayer();
  const atEnd = p.currentIndex !== null && p.currentIndex >= p.queue.length - 1;
  return (
    <button type="button" aria-label="Next" disabled={atEnd} className={roundButton} onClick={p.next}>
      <Icon name="next" className="h-4 w-4" />
    </button>
  );
}

export function MuteButton() {
  const p = usePlayer();
  const icon = volumeIcon(p.volume, p.isMuted);
  return (
    <button type="button" aria-label={icon === "muted" ? "Unmute" : "Mute"} className={roundButton} onClick={p.toggleMute}>
      <Icon name={icon === "muted" ? "volumeMuted" : icon === "low" ? "volumeLow" : "volumeFull"} className="h-5 w-5" />
    </button>
  );
}

export function SleepTimerButton() {
  const p = usePlayer();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const active = p.sleepTimerSet !== null;

  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [open]);

  const choose = (value: (typeof SLEEP_OPTIONS)[number]["value"] | null) => {
    p.setSleepTimer(value);
    setOpen(false);
  };

  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-label="Sleep timer"
        aria-expanded={open}
        className={`flex h-9 min-w-9 items-center justify-center rounded-full px-1 text-white/70 hover:text-white ${active ? "text-white" : ""}`}
        onClick={() => setOpen((o) => !o)}
      >
        {p.sleepTimer !== null ? <span className="font-mono text-xs">{formatTime(p.sleepTimer)}</span> : <Icon name="clock" className="h-4 w-4" />}
      </button>
      {open && (
        <div role="menu" className="absolute bottom-11 left-1/2 z-10 w-40 -translate-x-1/2 rounded-xl border border-white/10 bg-black/95 py-1 text-sm shadow-2xl">
          {active && (
            <button type="button" role="menuitem" className="block w-full px-3 py-2 text-left text-white/80 hover:bg-white/10" onClick={() => choose(null)}>
              Cancel timer
            </button>
          )}
          {SLEEP_OPTIONS.map((o) => (
            <button
              key={o.label}
              type="button"
              role="menuitem"
              aria-current={p.sleepTimerSet === o.value ? "true" : undefined}
              className={`block w-full px-3 py-2 text-left hover:bg-white/10 ${p.sleepTimerSet === o.value ? "text-white" : "text-white/70"}`}
              onClick={() => choose(o.value)}
            >
              {o.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
