"use client";
// The waveform seek bar of the player views: the stored points of the track
// or points computed from the playing audio, drawn as bars, the played part
// brighter, seeking on press and drag.

import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type TouchEvent as ReactTouchEvent } from "react";
import { cachedWaveform, storeWaveform, waveformKey } from "./cache";
import { barHeights, formatTime, msToNextPixel, normalised, paintBars, playedPercent, playedPixels } from "./draw";
import { fetchAudioBytes } from "./fetch-audio";
import { computePoints, loadPoints, storePoints } from "./points";

export const COMPUTE_DELAY_MS = 300;

export type WaveformProps = {
  url: string;
  height?: number;
  audio: HTMLMediaElement | null;
  seek(seconds: number): void;
  onError(): void;
  trackId?: string | null;
};

const elementDuration = (audio: HTMLMediaElement | null) =>
  audio && Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : 0;

export function Waveform({ url, height = 52, audio, seek, onError, trackId }: WaveformProps) {
  const key = waveformKey(trackId, url);
  const [values, setValues] = useState<Float32Array | null>(() => cachedWaveform(key) ?? null);
  const [width, setWidth] = useState(0);
  const [hover, setHover] = useState<number | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const back = useRef<HTMLCanvasElement>(null);
  const front = useRef<HTMLCanvasElement>(null);
  const clip = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  useEffect(() => {
    const cached = cachedWaveform(key);
    if (cached) {
      setValues(cached);
      return;
    }
    setValues(null);
    let live = true;
    const aborts = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const compute = async () => {
      try {
        const bytes = await fetchAudioBytes(url, aborts.signal);
        const points = await computePoints(bytes);
        const v = storeWaveform(key, points);
        if (live) setValues(v);
        if (trackId) void storePoints(trackId, points);
      } catch {
        if (live) onErrorRef.current();
      }
    };
    void (async () => {
      if (trackId) {
        const stored = await loadPoints(trackId, aborts.signal);
        if (stored) {
          const v = storeWaveform(key, stored);
          if (live) setValues(v);
          return;
        }
      }
      if (!live) return;
      timer = setTimeout(() => void compute(), COMPUTE_DELAY_MS);
    })();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
      aborts.abort();
    };
  }, [key, url, trackId]);

  // The view's width.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // Drawn once per width or set of points; playback moves only the clip.
  useEffect(() => {
    if (!values || width <= 0) return;
    const drawable = normalised(values);
    const heights = barHeights(drawable, width, height);
    const dpr = window.devicePixelRatio || 1;
    for (const [canvas, colour] of [
      [back.current, "rgba(255,255,255,0.15)"],
      [front.current, "rgba(255,255,255,0.65)"],
    ] as const) {
      if (!canvas) continue;
      canvas.width = Math.round(width * dpr);
      canvas.height = Math.round(height * dpr);
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
      const ctx = canvas.getContext("2d");
      if (!ctx) continue;
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      ctx.clearRect(0, 0, width, height);
      paintBars(ctx, heights, height, colour);
    }
  }, [values, width, height]);

  // The played share. It moves when the element reports its time and, while
  // playing, when playback reaches the next whole pixel: a 3-minute track
  // across 300 pixels wakes the page every 0.6 s instead of every frame.
  // Nothing moves while the document is hidden.
  const hasPoints = values !== null;
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let shown: number | null = null;
    const move = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      const el = clip.current;
      const w = box.current?.clientWidth ?? 0;
      const t = audio ? audio.currentTime : 0;
      const d = elementDuration(audio);
      // Unmeasured (no layout): the share itself, every time.
      const px = w > 0 ? playedPixels(t, d, w) : null;
      if (el && (px === null || px !== shown)) {
        el.style.width = `${playedPercent(t, d)}%`;
        shown = px;
      }
      if (!audio || audio.paused || document.hidden) return;
      const ms = msToNextPixel(t, d, w, audio.playbackRate);
      if (ms !== null) timer = setTimeout(move, ms);
    };
    const events = ["timeupdate", "seeking", "seeked", "play", "playing", "pause", "waiting", "durationchange", "ratechange", "emptied", "ended"];
    for (const e of events) audio?.addEventListener(e, move);
    document.addEventListener("visibilitychange", move);
    move();
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      for (const e of events) audio?.removeEventListener(e, move);
      document.removeEventListener("visibilitychange", move);
    };
  }, [audio, width, hasPoints]);

  useEffect(() => {
    const end = () => (dragging.current = false);
    window.addEventListener("mouseup", end);
    window.addEventListener("touchend", end);
    return () => {
      window.removeEventListener("mouseup", end);
      window.removeEventListener("touchend", end);
    };
  }, []);

  const fraction = (clientX: number) => {
    const r = box.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return 0;
    return Math.min(1, Math.max(0, (clientX - r.left) / r.width));
  };
  const seekTo = (clientX: number) => {
    const d = elementDuration(audio);
    if (d > 0) seek(fraction(clientX) * d);
  };

  const onMouseDown = (e: ReactMouseEvent) => {
    dragging.current = true;
    seekTo(e.clientX);
  };
  const onMouseMove = (e: ReactMouseEvent) => {
    setHover(fraction(e.clientX));
    if (dragging.current) seekTo(e.clientX);
  };
  const onTouchStart = (e: ReactTouchEvent) => {
    dragging.current = true;
    if (e.touches[0]) seekTo(e.touches[0].clientX);
  };
  const onTouchMove = (e: ReactTouchEvent) => {
    if (dragging.current && e.touches[0]) seekTo(e.touches[0].clientX);
  };

  const hoverTime = hover !== null ? formatTime(hover * elementDuration(audio)) : "";

  return (
    <div
      ref={box}
      className="relative w-full cursor-pointer select-none"
      style={{ height }}
      data-waveform={values ? "points" : "pending"}
      aria-label="Waveform"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseLeave={() => {
        setHover(null);
        dragging.current = false;
      }}
      onTouchStart={onTouchStart}
      onTouchMove={onTouchMove}
    >
      {values ? (
        <>
          <canvas ref={back} className="absolute left-0 top-0" />
          <div ref={clip} className="absolute left-0 top-0 h-full overflow-hidden" style={{ width: 0 }}>
            <canvas ref={front} className="absolute left-0 top-0" />
          </div>
        </>
      ) : (
        <div className="absolute left-0 right-0 top-1/2 h-[3px] -translate-y-1/2 overflow-hidden rounded-full bg-white/15">
          <div ref={clip} className="h-full bg-white/65" style={{ width: 0 }} />
        </div>
      )}
      {hover !== null && (
        <>
          <div className="pointer-events-none absolute top-0 h-full w-px bg-white/70" style={{ left: `${hover * 100}%` }} />
          <div
            className="pointer-events-none absolute -top-6 -translate-x-1/2 rounded bg-black/80 px-1.5 py-0.5 font-mono text-[10px] text-white"
            style={{ left: `${hover * 100}%` }}
          >
            {hoverTime}
          </div>
        </>
      )}
    </div>
  );
}
