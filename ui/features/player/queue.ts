// The queue's rules as plain functions: the shuffle order, queue edits and
// where the current position goes, what the end of a track, next and
// previous lead to, the crossfade's incoming track and length, the sleep
// fade, and the recently played list.

import type { PlayerTrack, RepeatMode } from "./types";

export type Random = () => number;

// A uniform shuffle (Fisher-Yates) of a copy.
export function shuffled<T>(items: readonly T[], random: Random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function positions(length: number, except: number | null = null): number[] {
  const out: number[] = [];
  for (let i = 0; i < length; i++) if (i !== except) out.push(i);
  return out;
}

// The next position in shuffle mode and the order left: the order is
// refilled with every position but the current one when it is empty; a
// queue of one track gives position 0.
export function nextShufflePosition(
  order: readonly number[],
  length: number,
  current: number | null,
  random: Random,
): { position: number; order: number[] } {
  let rest = [...order];
  if (rest.length === 0) rest = shuffled(positions(length, current), random);
  if (rest.length === 0) return { position: 0, order: rest };
  const [position, ...left] = rest;
  return { position, order: left };
}

export const withoutPosition = (order: readonly number[], position: number) => order.filter((p) => p !== position);

// Where a queue position goes when the track at `from` moves to `to`.
export function movedPosition(p: number, from: number, to: number): number {
  if (p === from) return to;
  if (from < to && p > from && p <= to) return p - 1;
  if (from > to && p >= to && p < from) return p + 1;
  return p;
}

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

export type QueueState = {
  queue: PlayerTrack[];
  currentIndex: number | null;
  shuffleOrder: number[];
};

// The track at `index` leaves the queue; whether it was the current one.
export function removeFromQueue(s: QueueState, index: number): QueueState & { removedCurrent: boolean } {
  if (index < 0 || index >= s.queue.length) return { ...s, removedCurrent: false };
  const queue = s.queue.filter((_, i) => i !== index);
  let currentIndex = s.currentIndex;
  const removedCurrent = currentIndex === index;
  if (removedCurrent) currentIndex = null;
  else if (currentIndex !== null && index < currentIndex) currentIndex -= 1;
  const shuffleOrder = s.shuffleOrder.filter((p) => p !== index).map((p) => (p > index ? p - 1 : p));
  return { queue, currentIndex, shuffleOrder, removedCurrent };
}

// Moves the track at `from` to `to`. The current position and every
// position in the shuffle order follow their tracks, so the order still
// names the tracks it named.
export function reorderQueue(s: QueueState, from: number, to: number): QueueState {
  const n = s.queue.length;
  if (from === to || from < 0 || to < 0 || from >= n || to >= n) return s;
  return {
    queue: moveItem(s.queue, from, to),
    currentIndex: s.currentIndex === null ? null : movedPosition(s.currentIndex, from, to),
    shuffleOrder: s.shuffleOrder.map((p) => movedPosition(p, from, to)),
  };
}

// Inserts the track right after the current one (first when nothing is
// current). The later positions in the shuffle order move up with their
// tracks, and in shuffle mode the new track comes first in the order, so
// that it does play next.
export function playNext(s: QueueState, track: PlayerTrack, shuffle: boolean): QueueState {
  const at = s.currentIndex === null ? 0 : s.currentIndex + 1;
  const queue = [...s.queue];
  queue.splice(at, 0, track);
  const shifted = s.shuffleOrder.map((p) => (p >= at ? p + 1 : p));
  return {
    queue,
    currentIndex: s.currentIndex,
    shuffleOrder: shuffle ? [at, ...shifted] : shifted,
  };
}

export type EndAction =
  | { kind: "stop-for-sleep" }
  | { kind: "restart" }
  | { kind: "shuffle" }
  | { kind: "play"; index: number; autoAdvance: boolean }
  | { kind: "stop" };

// What the end of the current track leads to.
export function endOfTrack(o: {
  stopAtEnd: boolean;
  repeat: RepeatMode;
  shuffle: boolean;
  current: number;
  length: number;
}): EndAction {
  if (o.stopAtEnd) return { kind: "stop-for-sleep" };
  if (o.repeat === "one") return { kind: "restart" };
  if (o.shuffle) return { kind: "shuffle" };
  if (o.current + 1 < o.length) return { kind: "play", index: o.current + 1, autoAdvance: true };
  if (o.repeat === "all") return { kind: "play", index: 0, autoAdvance: false };
  return { kind: "stop" };
}

export type PrevAction = { kind: "replay-current" } | { kind: "restart" } | { kind: "play"; index: number };

// What "previous" does: restart the track after 3 seconds or at the first
// position, else go one back; after a cancelled load, start it afresh.
export function previous(o: { loadCancelled: boolean; current: number; time: number }): PrevAction {
  if (o.loadCancelled) return { kind: "replay-current" };
  if (o.time > 3 || o.current === 0) return { kind: "restart" };
  return { kind: "play", index: o.current - 1 };
}

// The position a crossfade brings in, or null.
export function crossfadeIncoming(o: {
  shuffle: boolean;
  shuffleOrder: readonly number[];
  current: number;
  length: number;
  repeat: RepeatMode;
}): number | null {
  let next: number | undefined;
  if (o.shuffle) next = o.shuffleOrder[0];
  else if (o.current + 1 < o.length) next = o.current + 1;
  else if (o.repeat === "all" && o.length > 1) next = 0;
  if (next === undefined || next < 0 || next >= o.length || next === o.current) return null;
  return next;
}

// The outgoing track's remaining real time in seconds, or NaN.
export function remainingSeconds(duration: number, time: number, rate: number): number {
  return (duration - time) / (rate === 0 ? 1 : rate);
}

export type CrossfadeWatch = "none" | "prefetch" | "start";

export const PREFETCH_AHEAD_SECONDS = 15;

export function crossfadeWatch(fadeSeconds: number, remaining: number): CrossfadeWatch {
  if (!(fadeSeconds > 0) || !Number.isFinite(remaining) || remaining <= 0) return "none";
  if (remaining <= fadeSeconds) return "start";
  if (remaining <= fadeSeconds + PREFETCH_AHEAD_SECONDS) return "prefetch";
  return "none";
}

export const FADE_STEP_MS = 50;

// The number of 50 ms steps of a crossfade of `fadeSeconds` that takes over
// with `remaining` seconds of the outgoing track left (NaN: unknown).
export function crossfadeSteps(fadeSeconds: number, remaining: number): number {
  const d = Number.isFinite(remaining) ? remaining : fadeSeconds;
  return Math.round(20 * Math.max(0.5, Math.min(fadeSeconds, d)));
}

// The fade gain of the sleep timer's last ten seconds, or null before them.
export function sleepFadeGain(secondsLeft: number): number | null {
  return secondsLeft >= 1 && secondsLeft <= 10 ? secondsLeft / 10 : null;
}

export const RECENT_LIMIT = 10;

// The recently played list with `track` put first.
export function withRecentlyPlayed(list: readonly PlayerTrack[], track: PlayerTrack): PlayerTrack[] {
  return [track, ...list.filter((t) => t.id !== track.id)].slice(0, RECENT_LIMIT);
}

export const nextRepeat = (mode: RepeatMode): RepeatMode => (mode === "off" ? "all" : mode === "all" ? "one" : "off");

export const URL_LIFETIME_MS = 3_000_000;

// The URLs resolved per track: an entry older than 3,000,000 ms counts as
// absent and goes when it is looked up.
export class UrlCache {
  private entries = new Map<string, { url: string; at: number }>();

  constructor(private readonly now: () => number) {}

  get(trackId: string): string | undefined {
    const e = this.entries.get(trackId);
    if (!e) return undefined;
    if (this.now() - e.at > URL_LIFETIME_MS) {
      this.entries.delete(trackId);
      return undefined;
    }
    return e.url;
  }

  set(trackId: string, url: string): void {
    this.entries.set(trackId, { url, at: this.now() });
  }

  delete(trackId: string): void {
    this.entries.delete(trackId);
  }

  clear(): void {
    this.entries.clear();
  }
}
