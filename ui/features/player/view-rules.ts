// The player views' decisions as plain functions: the mouse wheel's volume
// step, the volume icon, the volume slider's keys, and the keyboard
// shortcuts.

import type { RepeatMode, SleepSetting } from "./types";

export const SLEEP_OPTIONS: { label: string; value: SleepSetting }[] = [
  { label: "15 min", value: 15 },
  { label: "30 min", value: 30 },
  { label: "1 hour", value: 60 },
  { label: "End of track", value: 0 },
];

export const REPEAT_TITLES: Record<RepeatMode, string> = { off: "Repeat off", all: "Repeat all", one: "Repeat one" };

export const DOM_DELTA_LINE = 1;

// The volume after a wheel turn over the bar, or null when the turn is
// mostly sideways (then the page scrolls as usual).
export function wheelVolume(o: { deltaX: number; deltaY: number; deltaMode: number; volume: number; muted: boolean }): number | null {
  if (Math.abs(o.deltaY) < Math.abs(o.deltaX)) return null;
  const unit = o.deltaMode === DOM_DELTA_LINE ? 33 : 1;
  const step = Math.min(0.1, Math.max(-0.1, (-o.deltaY * unit) / 2000));
  const from = o.muted ? 0 : o.volume;
  return Math.min(1, Math.max(0, from + step));
}

export type VolumeIcon = "muted" | "low" | "full";

export function volumeIcon(volume: number, muted: boolean): VolumeIcon {
  if (muted || volume === 0) return "muted";
  return volume < 0.5 ? "low" : "full";
}

const round2 = (v: number) => Math.round(v * 100) / 100;

// The volume slider's keys: Right/Up +0.05, Left/Down -0.05; null for
// other keys.
export function sliderKeyVolume(key: string, volume: number): number | null {
  let step = 0;
  if (key === "ArrowRight" || key === "ArrowUp") step = 0.05;
  else if (key === "ArrowLeft" || key === "ArrowDown") step = -0.05;
  else return null;
  return round2(Math.min(1, Math.max(0, volume + step)));
}

// The volume at a pointer's share of the slider's width.
export const sliderPointerVolume = (fraction: number) => round2(Math.min(1, Math.max(0, fraction)));

export type Shortcut = { kind: "toggle-play" } | { kind: "seek"; to: number } | { kind: "toggle-mute" } | { kind: "toggle-repeat" };

export type KeyInfo = {
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  // The event comes from an input of any kind, a text area or editable
  // content.
  fromField: boolean;
};

export const SEEK_STEP_SECONDS = 10;

// What a key press on the document does; null leaves it to the page.
export function shortcutFor(k: KeyInfo, o: { hasTrack: boolean; time: number; duration: number }): Shortcut | null {
  if (k.fromField || !o.hasTrack) return null;
  switch (k.code) {
    case "Space":
      return { kind: "toggle-play" };
    case "ArrowLeft":
      return k.ctrlKey || k.metaKey ? null : { kind: "seek", to: Math.max(0, o.time - SEEK_STEP_SECONDS) };
    case "ArrowRight":
      return k.ctrlKey || k.metaKey ? null : { kind: "seek", to: Math.min(o.duration, o.time + SEEK_STEP_SECONDS) };
    case "KeyM":
      return { kind: "toggle-mute" };
    case "KeyR":
      return { kind: "toggle-repeat" };
    default:
      return null;
  }
}

export function isFieldTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select")) return true;
  const el = target as HTMLElement;
  return el.isContentEditable || !!target.closest("[contenteditable='true'], [contenteditable='']");
}

// The queue panel's count: always plural.
export const queueCount = (n: number) => `${n} tracks`;

// A cover URL with the query that asks the storage for CORS headers.
export const ambientUrl = (url: string) => `${url}${url.includes("?") ? "&" : "?"}ambient=1`;

// What the waveform reads: the playing URL with the track whose audio it
// is, and only while that is the track the view names (points computed
// from one track's audio are never drawn or stored as another's).
export function waveformSource(o: { url: string | null; urlTrackId: string | null; shownTrackId: string | undefined }): { url: string; trackId: string } | null {
  if (!o.url || !o.urlTrackId || o.urlTrackId !== o.shownTrackId) return null;
  return { url: o.url, trackId: o.urlTrackId };
}
