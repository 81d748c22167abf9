"use client";
// The player on every page: the bar along the bottom while a track is
// current, the queue panel above it, the Now Playing view, the notice
// toast, the share dialog of the current track, and the keyboard
// shortcuts. Everything it shows comes from the player context.

import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { DefaultCover } from "@/features/library/widgets/DefaultCover";
import { Waveform } from "@/features/waveform/Waveform";
import { formatTime } from "@/features/waveform/draw";
import { preloadCover } from "./ambient";
import { MuteButton, NextButton, PlayPauseButton, PrevButton, RepeatButton, ShuffleButton, SleepTimerButton, roundButton } from "./controls";
import { Icon } from "./icons";
import { NowPlaying } from "./NowPlaying";
import { usePlayer, usePlayerTime } from "./PlayerProvider";
import { QueuePanel } from "./QueuePanel";
import { SeekBar } from "./SeekBar";
import { VolumeSlider } from "./VolumeSlider";
import { isFieldTarget, shortcutFor, waveformSource, wheelVolume } from "./view-rules";
import { noticeLink } from "./notice";
import { AppLink } from "@/lib/components/AppLink";
import { isNativeShell } from "@/lib/native";

const ShareLinkDialog = lazy(() => import("@/features/sharing/ShareLinkDialog").then((m) => ({ default: m.ShareLinkDialog })));

const WIDE = "(min-width: 1024px)";

function useWide(): boolean {
  const [wide, setWide] = useState(false);
  useEffect(() => {
    const mq = window.matchMedia(WIDE);
    const follow = () => setWide(mq.matches);
    follow();
    mq.addEventListener("change", follow);
    return () => mq.removeEventListener("change", follow);
  }, []);
  return wide;
}

function Notice({ text, bottom }: { text: string; bottom: number }) {
  const link = noticeLink(text, isNativeShell());
  return (
    <div role="status" className="fixed left-1/2 z-[58] flex max-w-[90vw] -translate-x-1/2 items-center gap-2 rounded-full border border-white/10 bg-black/90 px-4 py-2 text-sm text-white shadow-xl" style={{ bottom }}>
      <Icon name="lock" className="h-4 w-4 shrink-0 text-white/60" />
      <span>{text}</span>
      {link && (
        <AppLink href={link.href} className="shrink-0 font-medium text-white underline underline-offset-2 hover:text-white/80">
          {link.label}
        </AppLink>
      )}
    </div>
  );
}

export function PlayerShell() {
  const p = usePlayer();
  const time = usePlayerTime();
  const wide = useWide();
  const [queueOpen, setQueueOpen] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [shareTrack, setShareTrack] = useState<{ id: string; title: string } | null>(null);
  const [waveformFailed, setWaveformFailed] = useState(false);
  const [barHeight, setBarHeight] = useState(64);
  const bar = useRef<HTMLDivElement>(null);

  const track = p.currentIndex !== null ? p.queue[p.currentIndex] : undefined;
  const url = p.currentSignedUrl;
  const audio = waveformSource({ url, urlTrackId: p.urlTrackId, shownTrackId: track?.id });

  useEffect(() => setWaveformFailed(false), [url]);

  // The views belong to the listening: when no track is current (a
  // sign-out, another user, the current track removed) they close, so the
  // next start does not open them by itself.
  const hasTrack = !!track;
  useEffect(() => {
    if (hasTrack) return;
    setExpanded(false);
    setQueueOpen(false);
    setShareTrack(null);
  }, [hasTrack]);

  // Preloads the covers of the tracks around the current one.
  useEffect(() => {
    if (p.currentIndex === null) return;
    preloadCover(p.queue[p.currentIndex + 1]?.cover_art_url);
    preloadCover(p.queue[p.currentIndex - 1]?.cover_art_url);
  }, [p.currentIndex, p.queue]);

  useLayoutEffect(() => {
    const el = bar.current;
    if (!el || (!queueOpen && !p.notice)) return;
    setBarHeight(el.getBoundingClientRect().height || 64);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setBarHeight(el.getBoundingClientRect().height || 64));
    ro.observe(el);
    return () => ro.disconnect();
  }, [queueOpen, p.notice, !!track]);

  // Shortcuts on the document, by physical key.
  const live = useRef({ p, time, hasTrack: !!track });
  live.current = { p, time, hasTrack: !!track };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { p, time, hasTrack } = live.current;
      const inSlider = e.target instanceof Element && !!e.target.closest("[data-volume-slider]");
      if (inSlider && e.code.startsWith("Arrow")) return;
      const s = shortcutFor({ code: e.code, ctrlKey: e.ctrlKey, metaKey: e.metaKey, fromField: isFieldTarget(e.target) }, { hasTrack, time, duration: p.duration });
      if (!s) return;
      if (s.kind === "toggle-play") {
        e.preventDefault();
        p.togglePlay();
      } else if (s.kind === "seek") p.seek(s.to);
      else if (s.kind === "toggle-mute") p.toggleMute();
      else p.toggleRepeat();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  // The wheel changes the volume; a listener of our own, since the page's
  // scrolling must be prevented (React's wheel listeners are passive).
  const wheelState = useRef({ volume: p.volume, muted: p.isMuted, setVolume: p.setVolume });
  wheelState.current = { volume: p.volume, muted: p.isMuted, setVolume: p.setVolume };
  useEffect(() => {
    const el = bar.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const s = wheelState.current;
      const v = wheelVolume({ deltaX: e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode, volume: s.volume, muted: s.muted });
      if (v === null) return;
      e.preventDefault();
      s.setVolume(v);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, [!!track, expanded]);

  if (!track) return p.notice ? <Notice text={p.notice} bottom={16} /> : null;

  if (expanded) {
    return <NowPlaying onClose={() => setExpanded(false)} waveformFailed={waveformFailed} onWaveformError={() => setWaveformFailed(true)} />;
  }

  const seekView = (height: number) =>
    audio && !waveformFailed ? (
      <Waveform url={audio.url} height={height} audio={p.audioRef.current} seek={p.seek} onError={() => setWaveformFailed(true)} trackId={audio.trackId} />
    ) : (
      <SeekBar time={time} duration={p.duration} seek={p.seek} />
    );

  const queueToggle = (
    <button type="button" aria-label="Queue" aria-pressed={queueOpen} className={`${roundButton} ${queueOpen ? "text-white" : ""}`} onClick={() => setQueueOpen((o) => !o)}>
      <Icon name="queue" className="h-4 w-4" />
    </button>
  );

  return (
    <>
      {queueOpen && <QueuePanel bottom={barHeight} />}
      {p.notice && <Notice text={p.notice} bottom={barHeight + 12} />}
      <div
        ref={bar}
        data-player-bar=""
        data-glass=""
        className="fixed bottom-0 left-0 right-0 z-[50] border-t border-white/10 bg-black/85 px-3 py-2 text-white backdrop-blur-xl"
      >
        <div className="flex items-center gap-3">
          <button type="button" aria-label="Expand player" className="flex min-w-0 items-center gap-3 text-left lg:w-64 lg:shrink-0" onClick={() => setExpanded(true)}>
            <span className="block h-11 w-11 shrink-0 overflow-hidden rounded-md">
              {track.cover_art_url ? <img src={track.cover_art_url} alt="" className="h-full w-full object-cover" /> : <DefaultCover />}
            </span>
            <span className="min-w-0">
              <span className="block truncate text-sm font-medium">{track.title || "Untitled"}</span>
              <span className="block truncate text-xs text-white/50">{track.artist || "Unknown artist"}</span>
            </span>
          </button>

          {wide ? (
            <>
              <div className="flex min-w-0 flex-1 flex-col items-center gap-1">
                <div className="flex items-center gap-2">
                  <ShuffleButton />
                  <PrevButton />
                  <PlayPauseButton />
                  <NextButton />
                  <SleepTimerButton />
                  <RepeatButton />
                </div>
                <div className="w-full max-w-xl">{seekView(40)}</div>
                <div className="flex w-full max-w-xl justify-between font-mono text-[11px] text-white/50">
                  <span data-player-time="">{formatTime(time)}</span>
                  <span data-player-duration="">{formatTime(p.duration)}</span>
                </div>
              </div>
              <div className="flex w-64 shrink-0 items-center justify-end gap-1">
                <button type="button" aria-label="Share track" title="Share this track" className={roundButton} onClick={() => setShareTrack({ id: track.id, title: track.title || "Untitled" })}>
                  <Icon name="share" className="h-4 w-4" />
                </button>
                {queueToggle}
                <MuteButton />
                <VolumeSlider volume={p.volume} muted={p.isMuted} setVolume={p.setVolume} />
              </div>
            </>
          ) : (
            <div className="ml-auto flex items-center gap-1">
              {queueToggle}
              <PrevButton />
              <PlayPauseButton />
              <NextButton />
            </div>
          )}
        </div>
        {!wide && (
          <div className="mt-1 flex items-center gap-2 font-mono text-[11px] text-white/50">
            <span data-player-time="">{formatTime(time)}</span>
            <div className="min-w-0 flex-1">{seekView(32)}</div>
            <span data-player-duration="">{formatTime(p.duration)}</span>
          </div>
        )}
      </div>
      {shareTrack && (
        <Suspense fallback={null}>
          <ShareLinkDialog trackId={shareTrack.id} trackTitle={shareTrack.title} onClose={() => setShareTrack(null)} />
        </Suspense>
      )}
    </>
  );
}
