"use client";
// The expanded "Now Playing" view over the whole window, its background
// coloured from the cover. It holds a history entry of its own while open,
// so a back step closes it.

import { useEffect, useRef, useState } from "react";
import { SIGNED_OUT_EVENT } from "@/features/session/guard";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { Waveform } from "@/features/waveform/Waveform";
import { formatTime } from "@/features/waveform/draw";
import { ambientBackground, coverPalette, FIXED_PALETTE, type Palette } from "./ambient";
import { MuteButton, NextButton, PlayPauseButton, PrevButton, RepeatButton, ShuffleButton } from "./controls";
import { Icon } from "./icons";
import { usePlayer, usePlayerTime } from "./PlayerProvider";
import { SeekBar } from "./SeekBar";
import { VolumeSlider } from "./VolumeSlider";
import { waveformSource } from "./view-rules";

export const FULLSCREEN_STATE = "sonvexFullscreen";
export const SWIPE_CLOSE_PX = 60;

const holdsView = () => !!(history.state as Record<string, unknown> | null)?.[FULLSCREEN_STATE];

export function NowPlaying({ onClose, waveformFailed, onWaveformError }: { onClose: () => void; waveformFailed: boolean; onWaveformError: () => void }) {
  const p = usePlayer();
  const time = usePlayerTime();
  const track = p.currentIndex !== null ? p.queue[p.currentIndex] : undefined;
  const [palette, setPalette] = useState<Palette>(FIXED_PALETTE);
  // Whether the view's history entry is no longer this view's to remove.
  const entryGone = useRef(false);
  const touchY = useRef<number | null>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  // Open: a history entry at the same address. Closed by a back step: that
  // entry is gone already; closed otherwise: step back over it. Closed by
  // a sign-out (the listening ends): the sign-out's own navigation takes
  // the entry's place, and a step back, coming before the router has
  // written it, would undo that navigation and leave the signed-out user
  // on the page.
  useEffect(() => {
    history.pushState({ ...(history.state as object | null), [FULLSCREEN_STATE]: true }, "", location.href);
    const onPop = () => {
      entryGone.current = true;
      onCloseRef.current();
    };
    const onSignedOut = () => {
      entryGone.current = true;
    };
    window.addEventListener(SIGNED_OUT_EVENT, onSignedOut);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onCloseRef.current();
    };
    window.addEventListener("popstate", onPop);
    document.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("popstate", onPop);
      window.removeEventListener(SIGNED_OUT_EVENT, onSignedOut);
      document.removeEventListener("keydown", onKey);
      if (!entryGone.current) {
        requestAnimationFrame(() => {
          if (holdsView()) history.back();
        });
      }
    };
  }, []);

  const cover = track?.cover_art_url ?? null;
  useEffect(() => {
    let live = true;
    if (!cover) {
      setPalette(FIXED_PALETTE);
      return;
    }
    void coverPalette(cover).then((pal) => {
      if (live) setPalette(pal);
    });
    return () => {
      live = false;
    };
  }, [cover]);

  if (!track) return null;
  const audio = waveformSource({ url: p.currentSignedUrl, urlTrackId: p.urlTrackId, shownTrackId: track.id });

  return (
    <div
      role="dialog"
      aria-label="Now Playing"
      className="fixed inset-0 z-[70] flex flex-col items-center overflow-y-auto bg-black text-white"
      style={{ background: ambientBackground(palette) }}
      onTouchStart={(e) => (touchY.current = e.touches[0]?.clientY ?? null)}
      onTouchEnd={(e) => {
        const start = touchY.current;
        const end = e.changedTouches[0]?.clientY;
        touchY.current = null;
        if (start !== null && end !== undefined && end - start > SWIPE_CLOSE_PX) onClose();
      }}
    >
      <div aria-hidden="true" className="pointer-events-none absolute inset-0" style={{ background: "linear-gradient(to bottom, rgba(0,0,0,0.1), rgba(0,0,0,0.7))" }} />
      <div className="relative flex w-full max-w-md flex-1 flex-col items-center gap-5 px-6 pb-10 pt-10">
        <div aria-hidden="true" className="h-1 w-10 rounded-full bg-white/30" />
        <div className="flex w-full items-center justify-between">
          <button type="button" aria-label="Collapse" className="rounded-full p-2 text-white/70 hover:text-white" onClick={onClose}>
            <Icon name="collapse" className="h-6 w-6" />
          </button>
          <h2 className="text-sm font-semibold uppercase tracking-widest text-white/70">Now Playing</h2>
          <span className="w-10" />
        </div>
        <div className="aspect-square w-full max-w-[280px] overflow-hidden rounded-2xl shadow-2xl">
          {cover ? <img src={cover} alt="" className="h-full w-full object-cover" /> : <DefaultCover />}
        </div>
        <div className="w-full text-center">
          <p className="truncate text-xl font-semibold">{track.title || "Untitled"}</p>
          <p className="truncate text-white/60">{track.artist || "Unknown artist"}</p>
        </div>
        <div className="w-full">
          {audio && !waveformFailed ? (
            <Waveform url={audio.url} height={64} audio={p.audioRef.current} seek={p.seek} onError={onWaveformError} trackId={audio.trackId} />
          ) : (
            <SeekBar time={time} duration={p.duration} seek={p.seek} large />
          )}
          <div className="mt-1 flex justify-between font-mono text-xs text-white/60">
            <span>{formatTime(time)}</span>
            <span>{formatTime(p.duration)}</span>
          </div>
        </div>
        <div className="flex items-center gap-4">
          <ShuffleButton />
          <PrevButton />
          <PlayPauseButton big />
          <NextButton />
          <RepeatButton />
        </div>
        <div className="flex w-full items-center gap-2">
          <MuteButton />
          <VolumeSlider volume={p.volume} muted={p.isMuted} setVolume={p.setVolume} className="flex-1" />
        </div>
      </div>
    </div>
  );
}
