// The page's one player: two audio elements (one current, the other only
// ever the incoming track of a crossfade), the queue with shuffle and
// repeat, volume and mute, the playback rate, the sleep timer, the
// crossfade, a cache of playable URLs, the recently played list and the
// player bar's notices. Plain TypeScript over injected elements, URL
// resolution and storage, so that tests drive it with fake elements and
// fake timers; PlayerProvider holds one for the page.

import {
  crossfadeIncoming,
  crossfadeSteps,
  crossfadeWatch,
  endOfTrack,
  FADE_STEP_MS,
  movedPosition,
  nextRepeat,
  nextShufflePosition,
  playNext as insertNext,
  positions,
  previous,
  remainingSeconds,
  removeFromQueue as removeAt,
  reorderQueue as reorderAt,
  shuffled,
  sleepFadeGain,
  UrlCache,
  withoutPosition,
  withRecentlyPlayed,
  type Random,
} from "./queue";
import {
  CUSTOM_PRESET,
  EQ_PRESETS,
  gainsFor,
  readCrossfade,
  readCustomBands,
  readPreset,
  storeCrossfade,
  storeCustomBands,
  storePreset,
  type Gains,
} from "./equalizer";
import type { PlayerTrack, RepeatMode, SleepSetting } from "./types";

// What the engine uses of an audio element (HTMLAudioElement has it all).
export type MediaElement = HTMLMediaElement;

// What the engine uses of the equaliser graph.
export type Graph = {
  startResume(el: MediaElement, gains: Gains): void;
  attach(el: MediaElement): void;
  isRouted(el: MediaElement): boolean;
  isConnected(): boolean;
  setFade(el: MediaElement, value: number): boolean;
  waitReady(): Promise<void>;
  applyBands(gains: Gains): void;
  resume(): void;
  setSilent(flag: boolean): void;
  setVolume(value: number): void;
};

type StorageLike = Pick<Storage, "getItem" | "setItem">;

export type EngineDeps = {
  createElement(): MediaElement;
  graph: Graph;
  resolveUrl(trackId: string): Promise<string | null>;
  storage(): StorageLike | null;
  now(): number;
  random: Random;
  // Inserts one play of the track for the signed-in user, in the
  // background; failures are the callee's to ignore.
  recordPlayEvent(trackId: string): void;
  // Forgets every session of the local playback server.
  clearPlaybackSessions(): void;
};

export type PlayerState = {
  queue: PlayerTrack[];
  currentIndex: number | null;
  isPlaying: boolean;
  duration: number;
  volume: number;
  isMuted: boolean;
  isShuffle: boolean;
  sleepTimer: number | null;
  sleepTimerSet: SleepSetting | null;
  currentSignedUrl: string | null;
  queueSource: string | null;
  crossfadeSecs: number;
  eqPreset: string;
  customBands: Gains;
  playbackRate: number;
  repeatMode: RepeatMode;
  notice: string | null;
  // The track whose audio `currentSignedUrl` is (null with it): views that
  // read the audio (the waveform) take the track from here, never from
  // the queue.
  urlTrackId: string | null;
  // Bumped when the current element changes (a crossfade took over).
  element: number;
};

// The notice of a track whose audio does not load (a failing request, a
// file the web view cannot decode).
export const PLAY_FAILED_TEXT = "Couldn't play this track.";

export const NOTICE_MS = 5000;
export const RESTART_AFTER_SECONDS = 3;
const VOLUME_KEY = "sonvex-volume";
const SHUFFLE_KEY = "sonvex-shuffle";
const RECENT_KEY = "sonvex-recent-played";

// The recently played list is kept per user, so that one user's listening
// is never offered to the next one on this computer.
export const recentKey = (userId: string) => `${RECENT_KEY}-${userId}`;

export function readRecentlyPlayed(userId: string | null, storage: StorageLike | null = safeLocalStorage()): PlayerTrack[] {
  if (!userId) return [];
  try {
    const v: unknown = JSON.parse(storage?.getItem(recentKey(userId)) ?? "[]");
    return Array.isArray(v) ? (v as PlayerTrack[]) : [];
  } catch {
    return [];
  }
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

function readVolume(storage: StorageLike | null): number {
  let raw: string | null = null;
  try {
    raw = storage?.getItem(VOLUME_KEY) ?? null;
  } catch {
    raw = null;
  }
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 1;
}

const isEncryptedPath = (t: PlayerTrack) => t.storage_path.endsWith(".svxe");

type Listener = () => void;

export class PlayerEngine {
  private state: PlayerState;
  private time = 0;
  private listeners = new Set<Listener>();
  private timeListeners = new Set<Listener>();

  private readonly els: [MediaElement, MediaElement];
  private cur = 0;
  private urls: UrlCache;
  private pending = new Map<string, Promise<string | null>>();
  // Bumped when the URL cache is emptied: resolutions started before it
  // store nothing.
  private urlEpoch = 0;
  private shuffleOrder: number[] = [];
  private user: string | null = null;

  private playGen = 0;
  private xfGen = 0;
  // The queue position of the track that the newest start brings in, and
  // of a crossfade's incoming track: queue edits made while they are on
  // their way move them with their tracks (null when not on the way).
  private startAt: { index: number } | null = null;
  private xfAt: { index: number } | null = null;
  private loading = false;
  // The current position's track is not in the element (its load was
  // dropped, or failed): Play and Previous start it afresh.
  private loadCancelled = false;
  // Its load failed: Previous goes to the track before, as at the start of
  // a track (there is nothing to restart).
  private loadFailed = false;
  // Whether the current track came by itself (the end of the one before,
  // Next, a crossfade): a failing load then goes on to the following one.
  private currentAuto = false;
  // Counts the user's pauses.
  private userPauses = 0;
  // In-flight URL lookups whose result is no longer to be kept.
  private forgotten = new WeakSet<Promise<string | null>>();
  private crossfading = false;
  private crossfadeDisabled = false;
  private autoAdvance = false;
  private stopAtEnd = false;
  private sleepFading = false;

  private sleepTimer: ReturnType<typeof setInterval> | null = null;
  private fadeTimer: ReturnType<typeof setInterval> | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private detach: (() => void)[] = [];

  constructor(private readonly deps: EngineDeps) {
    const storage = deps.storage();
    const volume = readVolume(storage);
    let shuffle = false;
    try {
      shuffle = storage?.getItem(SHUFFLE_KEY) === "true";
    } catch {
      shuffle = false;
    }
    const eqPreset = readPreset(storage);
    this.state = {
      queue: [],
      currentIndex: null,
      isPlaying: false,
      duration: 0,
      volume,
      isMuted: false,
      isShuffle: shuffle,
      sleepTimer: null,
      sleepTimerSet: null,
      currentSignedUrl: null,
      queueSource: null,
      crossfadeSecs: readCrossfade(storage),
      eqPreset,
      customBands: readCustomBands(storage),
      playbackRate: 1,
      repeatMode: "off",
      notice: null,
      urlTrackId: null,
      element: 0,
    };
    this.urls = new UrlCache(deps.now);
    this.els = [this.makeElement(volume), this.makeElement(volume)];
    deps.graph.setVolume(volume);
  }

  private makeElement(volume: number): MediaElement {
    const el = this.deps.createElement();
    el.crossOrigin = "anonymous";
    el.volume = volume;
    const on = (type: string, fn: () => void) => {
      el.addEventListener(type, fn);
      this.detach.push(() => el.removeEventListener(type, fn));
    };
    on("play", () => {
      this.deps.graph.resume();
      if (this.isCurrent(el)) this.set({ isPlaying: true });
    });
    on("timeupdate", () => {
      if (!this.isCurrent(el)) return;
      this.setTime(el.currentTime);
      this.watchCrossfade();
    });
    on("durationchange", () => {
      if (this.isCurrent(el) && Number.isFinite(el.duration) && el.duration > 0) this.set({ duration: el.duration });
    });
    on("pause", () => {
      if (this.isCurrent(el) && !this.loading) this.set({ isPlaying: false });
    });
    on("volumechange", () => {
      if (this.isCurrent(el)) this.onVolumeChange();
    });
    on("ended", () => {
      if (this.isCurrent(el)) this.onEnded();
    });
    // A source that cannot be loaded. Chromium fires this before the
    // pending play() rejects, WebKitGTK after it, and the element stays
    // unpaused without a pause event in both: the engine ends the attempt
    // here, whichever comes first.
    on("error", () => {
      if (this.isCurrent(el) && !this.loading && el.getAttribute("src")) this.playFailed();
    });
    return el;
  }

  // ---- subscription ----

  getState = (): PlayerState => this.state;
  getTime = (): number => this.time;

  subscribe = (fn: Listener): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  subscribeTime = (fn: Listener): (() => void) => {
    this.timeListeners.add(fn);
    return () => this.timeListeners.delete(fn);
  };

  private set(patch: Partial<PlayerState>): void {
    let changed = false;
    for (const k of Object.keys(patch) as (keyof PlayerState)[]) {
      if (this.state[k] !== patch[k]) changed = true;
    }
    if (!changed) return;
    this.state = { ...this.state, ...patch };
    for (const fn of this.listeners) fn();
  }

  private setTime(t: number): void {
    if (this.time === t) return;
    this.time = t;
    for (const fn of this.timeListeners) fn();
  }

  // ---- elements ----

  get current(): MediaElement {
    return this.els[this.cur];
  }

  get standby(): MediaElement {
    return this.els[1 - this.cur];
  }

  private isCurrent(el: MediaElement): boolean {
    return el === this.current;
  }

  private gainsInForce(): Gains {
    return gainsFor(this.state.eqPreset, this.state.customBands);
  }

  private setFade(el: MediaElement, value: number): void {
    const g = Math.min(1, Math.max(0, value));
    if (!this.deps.graph.setFade(el, g)) el.volume = this.state.volume * g;
  }

  private clearSource(el: MediaElement): void {
    el.pause();
    el.removeAttribute("src");
    el.load();
  }

  // ---- URLs ----

  cachedUrl(trackId: string): string | undefined {
    return this.urls.get(trackId);
  }

  prefetch(ids: (string | undefined)[]): void {
    for (const id of ids) {
      if (!id || this.urls.get(id) !== undefined || this.pending.has(id)) continue;
      const epoch = this.urlEpoch;
      const lookup: Promise<string | null> = this.deps
        .resolveUrl(id)
        .catch(() => null)
        .then((url) => {
          if (url && epoch === this.urlEpoch && !this.forgotten.has(lookup)) this.urls.set(id, url);
          return epoch === this.urlEpoch ? url : null;
        })
        .finally(() => {
          if (this.pending.get(id) === lookup) this.pending.delete(id);
        });
      this.pending.set(id, lookup);
    }
  }

  // Drops the URL of a track whose source changed (its offline copy was
  // removed): the next start resolves it again. A lookup on its way is not
  // kept either; an element that plays it already plays on.
  forgetUrl = (trackId: string): void => {
    this.urls.delete(trackId);
    const lookup = this.pending.get(trackId);
    if (lookup) {
      this.forgotten.add(lookup);
      this.pending.delete(trackId);
    }
  };

  private async getUrl(id: string): Promise<string | null> {
    const cached = this.urls.get(id);
    if (cached !== undefined) return cached;
    if (!this.pending.has(id)) this.prefetch([id]);
    const url = await this.pending.get(id);
    return url ?? this.urls.get(id) ?? null;
  }

  private prefetchAround(index: number): void {
    const q = this.state.queue;
    this.prefetch([q[index + 1]?.id, q[index - 1]?.id]);
  }

  // ---- recording ----

  private recordPlay(track: PlayerTrack): void {
    if (!this.user) return;
    const storage = this.deps.storage();
    const list = withRecentlyPlayed(readRecentlyPlayed(this.user, storage), track);
    try {
      storage?.setItem(recentKey(this.user), JSON.stringify(list));
    } catch {
      // The list is a convenience.
    }
    this.deps.recordPlayEvent(track.id);
  }

  // ---- queue ----

  loadQueue = (tracks: PlayerTrack[], source?: string): void => {
    this.shuffleOrder = shuffled(positions(tracks.length), this.deps.random);
    this.set({ queue: tracks, ...(source !== undefined ? { queueSource: source } : {}) });
  };

  // The new queue takes over only with its track: when that track's URL
  // cannot be had, the queue, the position and what plays stay as they
  // were (or, for a plain track, the player stops on it as playAt does).
  playTracks = (tracks: PlayerTrack[], index: number, source?: string): void => {
    if (!tracks[index]) return;
    void this.start(index, { queue: [...tracks], source });
  };

  playAt = (index: number): Promise<void> => this.start(index, null);

  private async start(index: number, replace: { queue: PlayerTrack[]; source?: string } | null): Promise<void> {
    const track = (replace?.queue ?? this.state.queue)[index];
    if (!track) return;
    const gen = ++this.playGen;
    const auto = this.autoAdvance;
    this.autoAdvance = false;
    // Edits of the queue move the position while the start is on its way;
    // a new queue is not edited before it is put in place.
    const at = { index };
    this.startAt = replace ? null : at;

    if (isEncryptedPath(track)) {
      const url = await this.getUrl(track.id);
      if (gen !== this.playGen) return;
      if (!url) {
        this.startAt = null;
        if (auto && !replace && at.index + 1 < this.state.queue.length) {
          this.autoAdvance = true;
          void this.start(at.index + 1, null);
        }
        return;
      }
    }

    const el = this.current;
    this.deps.graph.startResume(el, this.gainsInForce());
    this.cancelCrossfade();
    this.crossfadeDisabled = false;
    this.sleepFading = false;
    this.loading = true;
    this.loadFailed = false;
    el.pause();
    const queued: Partial<PlayerState> = {};
    if (replace) {
      this.shuffleOrder = shuffled(positions(replace.queue.length), this.deps.random);
      queued.queue = replace.queue;
      if (replace.source !== undefined) queued.queueSource = replace.source;
      this.startAt = at;
    }
    this.shuffleOrder = withoutPosition(this.shuffleOrder, at.index);
    this.setTime(0);
    this.set({ ...queued, currentIndex: at.index, duration: track.duration ?? 0, isPlaying: true, currentSignedUrl: null, urlTrackId: null });

    const url = await this.getUrl(track.id);
    if (gen !== this.playGen) return;
    if (!url) {
      this.loading = false;
      this.startAt = null;
      // The element still holds the previous track: Play must not resume
      // it under this one's name, but try this one again.
      this.clearSource(el);
      this.loadCancelled = true;
      this.loadFailed = true;
      this.set({ isPlaying: false });
      return;
    }

    el.src = url;
    this.loadCancelled = false;
    this.loadFailed = false;
    this.currentAuto = auto;
    this.prefetch([this.state.queue[at.index + 1]?.id]);
    this.setFade(el, 1);
    el.muted = false;
    el.playbackRate = this.state.playbackRate;
    if (this.deps.graph.isConnected()) {
      await this.deps.graph.waitReady();
      if (gen !== this.playGen) return;
    }

    this.loading = false;
    this.startAt = null;
    this.set({ currentSignedUrl: url, urlTrackId: track.id });
    const pauses = this.userPauses;
    const started = el.play();
    this.prefetchAround(at.index);
    try {
      await started;
    } catch (e) {
      // A failed load has ended the attempt already (the element's error
      // listener) when the browser announced it first.
      if (gen !== this.playGen) return;
      if ((e as { name?: string } | null)?.name === "NotAllowedError") {
        this.set({ isPlaying: false });
        return;
      }
      if (el.error) {
        this.playFailed();
        return;
      }
      // Not ready yet: once more when it can play. A load failure that
      // comes later ends the attempt through the error listener.
      const ready = await new Promise<boolean>((resolve) => {
        const done = (ok: boolean) => () => {
          el.removeEventListener("canplay", onReady);
          el.removeEventListener("error", onError);
          resolve(ok);
        };
        const onReady = done(true);
        const onError = done(false);
        el.addEventListener("canplay", onReady);
        el.addEventListener("error", onError);
      });
      if (gen !== this.playGen || !ready || this.userPauses !== pauses) return;
      if (el.paused) {
        try {
          await el.play();
        } catch {
          if (gen === this.playGen) this.set({ isPlaying: false });
          return;
        }
      }
    }
    // Only a track that really plays counts as played: a start whose audio
    // never came is no listening to remember.
    if (gen === this.playGen) this.recordPlay(track);
  }

  // The current track's audio did not load: the attempt ends with a
  // notice, nothing claims to play, the URL that failed is dropped (so a
  // retry resolves it again), and a track that came by itself gives way
  // to the following one.
  private playFailed(): void {
    this.playGen++;
    this.startAt = null;
    this.loading = false;
    const ci = this.state.currentIndex;
    const track = ci === null ? undefined : this.state.queue[ci];
    if (track) this.forgetUrl(track.id);
    this.cancelCrossfade();
    this.clearSource(this.current);
    this.loadCancelled = true;
    this.loadFailed = true;
    this.set({ isPlaying: false, currentSignedUrl: null, urlTrackId: null });
    this.showNotice(PLAY_FAILED_TEXT);
    if (this.currentAuto && !this.state.isShuffle && ci !== null && ci + 1 < this.state.queue.length) {
      this.autoAdvance = true;
      void this.start(ci + 1, null);
    }
  }

  togglePlay = async (): Promise<void> => {
    if (this.loading) {
      this.playGen++;
      this.startAt = null;
      this.loading = false;
      this.loadCancelled = true;
      this.set({ isPlaying: false });
      return;
    }
    const el = this.current;
    if (el.paused) {
      if (this.loadCancelled && this.state.currentIndex !== null) {
        await this.playAt(this.state.currentIndex);
        return;
      }
      this.deps.graph.startResume(el, this.gainsInForce());
      await this.deps.graph.waitReady();
      await el.play().catch(() => {});
      return;
    }
    // A start whose play() is still pending stops retrying: the user's
    // pause stands when the element can play after all.
    this.userPauses++;
    this.cancelCrossfade();
    el.pause();
  };

  seek = (t: number): void => {
    this.cancelCrossfade();
    this.crossfadeDisabled = false;
    this.current.currentTime = t;
    this.setTime(t);
  };

  private nextShuffle(): number {
    const { position, order } = nextShufflePosition(this.shuffleOrder, this.state.queue.length, this.state.currentIndex, this.deps.random);
    this.shuffleOrder = order;
    return position;
  }

  next = (): void => {
    const ci = this.state.currentIndex;
    if (ci === null) return;
    if (this.state.isShuffle) {
      void this.playAt(this.nextShuffle());
      return;
    }
    if (ci + 1 < this.state.queue.length) {
      this.autoAdvance = true;
      void this.playAt(ci + 1);
    }
  };

  private restart(): void {
    this.cancelCrossfade();
    this.crossfadeDisabled = false;
    const el = this.current;
    el.currentTime = 0;
    this.setTime(0);
    if (el.paused && !this.loading) el.play().catch(() => {});
  }

  prev = (): void => {
    const ci = this.state.currentIndex;
    if (ci === null) return;
    if (this.loadFailed) {
      void this.playAt(ci > 0 ? ci - 1 : ci);
      return;
    }
    const action = previous({ loadCancelled: this.loadCancelled, current: ci, time: this.current.currentTime });
    if (action.kind === "replay-current") void this.playAt(ci);
    else if (action.kind === "restart") this.restart();
    else void this.playAt(action.index);
  };

  private onEnded(): void {
    const ci = this.state.currentIndex;
    const action = endOfTrack({
      stopAtEnd: this.stopAtEnd,
      repeat: this.state.repeatMode,
      shuffle: this.state.isShuffle,
      current: ci ?? 0,
      length: this.state.queue.length,
    });
    switch (action.kind) {
      case "stop-for-sleep":
        this.stopAtEnd = false;
        this.set({ sleepTimerSet: null, sleepTimer: null, isPlaying: false });
        return;
      case "restart":
        this.current.currentTime = 0;
        this.current.play().catch(() => {});
        return;
      case "shuffle":
        void this.playAt(this.nextShuffle());
        return;
      case "play":
        if (ci === null) return;
        this.autoAdvance = action.autoAdvance;
        void this.playAt(action.index);
        return;
      case "stop":
        this.set({ isPlaying: false });
    }
  }

  toggleShuffle = (): void => {
    const on = !this.state.isShuffle;
    try {
      this.deps.storage()?.setItem(SHUFFLE_KEY, on ? "true" : "false");
    } catch {
      // Kept for this page's life only.
    }
    if (on) this.shuffleOrder = shuffled(positions(this.state.queue.length, this.state.currentIndex), this.deps.random);
    this.set({ isShuffle: on });
  };

  toggleRepeat = (): void => this.set({ repeatMode: nextRepeat(this.state.repeatMode) });

  setPlaybackRate = (rate: number): void => {
    this.current.playbackRate = rate;
    this.set({ playbackRate: rate });
  };

  removeFromQueue = (index: number): void => {
    const r = removeAt({ queue: this.state.queue, currentIndex: this.state.currentIndex, shuffleOrder: this.shuffleOrder }, index);
    if (r.queue === this.state.queue) return;
    this.follow((p) => (p === index ? null : p > index ? p - 1 : p));
    const patch: Partial<PlayerState> = { queue: r.queue, currentIndex: r.currentIndex };
    if (r.removedCurrent) {
      // Nothing of it may start after all: neither a load on its way nor
      // a retry of its play.
      this.playGen++;
      this.startAt = null;
      this.loading = false;
      this.cancelCrossfade();
      this.current.pause();
      patch.isPlaying = false;
    }
    this.shuffleOrder = r.shuffleOrder;
    this.set(patch);
  };

  reorderQueue = (from: number, to: number): void => {
    const r = reorderAt({ queue: this.state.queue, currentIndex: this.state.currentIndex, shuffleOrder: this.shuffleOrder }, from, to);
    if (r.queue !== this.state.queue) this.follow((p) => movedPosition(p, from, to));
    this.shuffleOrder = r.shuffleOrder;
    this.set({ queue: r.queue, currentIndex: r.currentIndex });
  };

  playNext = (track: PlayerTrack): void => {
    const at = this.state.currentIndex === null ? 0 : this.state.currentIndex + 1;
    const r = insertNext({ queue: this.state.queue, currentIndex: this.state.currentIndex, shuffleOrder: this.shuffleOrder }, track, this.state.isShuffle);
    this.follow((p) => (p >= at ? p + 1 : p));
    this.shuffleOrder = r.shuffleOrder;
    this.set({ queue: r.queue });
    this.prefetch([track.id]);
  };

  // Moves the positions of a start and of a crossfade on their way with a
  // queue edit; one whose track left the queue is called off.
  private follow(moved: (position: number) => number | null): void {
    if (this.startAt) {
      const p = moved(this.startAt.index);
      if (p === null) {
        this.playGen++;
        this.startAt = null;
        if (this.loading) {
          this.loading = false;
          this.set({ isPlaying: false });
        }
      } else this.startAt.index = p;
    }
    if (this.xfAt) {
      const p = moved(this.xfAt.index);
      if (p === null) this.cancelCrossfade();
      else this.xfAt.index = p;
    }
  }

  // The shuffle order, for tests and the queue panel.
  upcomingShuffle(): readonly number[] {
    return this.shuffleOrder;
  }

  // ---- volume ----

  setVolume = (value: number): void => {
    const v = Math.min(1, Math.max(0, value));
    this.deps.graph.setVolume(v);
    const el = this.current;
    if (!this.deps.graph.isRouted(el)) el.volume = v;
    if (v > 0 && el.muted) el.muted = false;
    this.set({ volume: v });
    try {
      this.deps.storage()?.setItem(VOLUME_KEY, String(v));
    } catch {
      // Kept for this page's life only.
    }
  };

  toggleMute = (): void => {
    const el = this.current;
    el.muted = !el.muted;
  };

  private onVolumeChange(): void {
    const el = this.current;
    this.deps.graph.setSilent(el.muted);
    const patch: Partial<PlayerState> = { isMuted: el.muted };
    if (!el.muted && !this.crossfading && !this.sleepFading && !this.deps.graph.isRouted(el)) patch.volume = el.volume;
    this.set(patch);
  }

  // ---- sleep timer ----

  setSleepTimer = (value: SleepSetting | null): void => {
    if (this.sleepTimer) clearInterval(this.sleepTimer);
    this.sleepTimer = null;
    this.sleepFading = false;
    if (!this.crossfading) this.setFade(this.current, 1);
    this.stopAtEnd = value === 0;
    const seconds = value !== null && value > 0 ? value * 60 : null;
    this.set({ sleepTimerSet: value, sleepTimer: seconds });
    if (seconds === null) return;
    this.sleepTimer = setInterval(() => this.sleepTick(), 1000);
  };

  private sleepTick(): void {
    const left = (this.state.sleepTimer ?? 1) - 1;
    if (left <= 0) {
      if (this.sleepTimer) clearInterval(this.sleepTimer);
      this.sleepTimer = null;
      this.set({ sleepTimerSet: null, sleepTimer: null });
      this.cancelCrossfade();
      this.current.pause();
      this.sleepFading = false;
      this.setFade(this.current, 1);
      return;
    }
    this.set({ sleepTimer: left });
    const gain = sleepFadeGain(left);
    if (gain !== null) {
      this.sleepFading = true;
      if (!this.crossfading) this.setFade(this.current, gain);
    }
  }

  // ---- crossfade ----

  setCrossfade = (seconds: number): void => {
    storeCrossfade(this.deps.storage(), seconds);
    this.set({ crossfadeSecs: seconds });
  };

  private watchCrossfade(): void {
    const s = this.state;
    const F = s.crossfadeSecs;
    if (!(F > 0) || this.crossfading || this.crossfadeDisabled || s.repeatMode === "one" || this.stopAtEnd) return;
    const ci = s.currentIndex;
    if (ci === null) return;
    const el = this.current;
    const remaining = remainingSeconds(el.duration, el.currentTime, el.playbackRate);
    const watch = crossfadeWatch(F, remaining);
    if (watch === "none") return;
    const incoming = crossfadeIncoming({
      shuffle: s.isShuffle,
      shuffleOrder: this.shuffleOrder,
      current: ci,
      length: s.queue.length,
      repeat: s.repeatMode,
    });
    if (incoming === null) return;
    const track = s.queue[incoming];
    this.prefetch([track.id]);
    if (watch === "start") this.startCrossfade(incoming, track);
  }

  private startCrossfade(index: number, track: PlayerTrack): void {
    const url = this.urls.get(track.id);
    if (url === undefined) return;
    this.crossfading = true;
    const gen = ++this.xfGen;
    const at = { index };
    this.xfAt = at;
    const incoming = this.standby;
    const outgoing = this.current;
    incoming.src = url;
    incoming.muted = outgoing.muted;
    incoming.playbackRate = this.state.playbackRate;
    if (this.deps.graph.isConnected()) this.deps.graph.attach(incoming);
    this.setFade(incoming, 0);
    incoming.play().then(
      () => {
        if (gen !== this.xfGen) {
          incoming.pause();
          return;
        }
        if (outgoing.paused || outgoing.ended) {
          this.cancelCrossfade();
          this.crossfadeDisabled = true;
          return;
        }
        this.takeOver(at.index, track, url, incoming, outgoing, gen);
      },
      () => {
        if (gen !== this.xfGen) return;
        this.cancelCrossfade();
        this.crossfadeDisabled = true;
        // The URL that failed is not the one to start the track with.
        this.forgetUrl(track.id);
      },
    );
  }

  private takeOver(index: number, track: PlayerTrack, url: string, incoming: MediaElement, outgoing: MediaElement, gen: number): void {
    const F = this.state.crossfadeSecs;
    const remaining = remainingSeconds(outgoing.duration, outgoing.currentTime, outgoing.playbackRate);
    this.cur = 1 - this.cur;
    this.xfAt = null;
    this.loadCancelled = false;
    this.loadFailed = false;
    this.currentAuto = true;
    this.shuffleOrder = withoutPosition(this.shuffleOrder, index);
    this.setTime(incoming.currentTime);
    this.set({
      currentIndex: index,
      duration: Number.isFinite(incoming.duration) && incoming.duration > 0 ? incoming.duration : (track.duration ?? 0),
      currentSignedUrl: url,
      urlTrackId: track.id,
      isPlaying: true,
      element: this.state.element + 1,
    });
    this.recordPlay(track);
    this.prefetchAround(index);

    const steps = crossfadeSteps(F, remaining);
    let k = 0;
    this.fadeTimer = setInterval(() => {
      if (gen !== this.xfGen) return;
      k += 1;
      const x = Math.min(1, k / steps);
      this.setFade(outgoing, 1 - x);
      this.setFade(incoming, x);
      if (x < 1) return;
      if (this.fadeTimer) clearInterval(this.fadeTimer);
      this.fadeTimer = null;
      this.clearSource(outgoing);
      this.setFade(outgoing, 1);
      this.crossfading = false;
    }, FADE_STEP_MS);
  }

  // Whether a crossfade runs now, for tests and the views.
  isCrossfading(): boolean {
    return this.crossfading;
  }

  private cancelCrossfade(): void {
    this.xfGen++;
    this.xfAt = null;
    if (this.fadeTimer) clearInterval(this.fadeTimer);
    this.fadeTimer = null;
    const sb = this.standby;
    if (sb.getAttribute("src")) {
      this.clearSource(sb);
      this.setFade(sb, 1);
    }
    if (this.crossfading) this.setFade(this.current, 1);
    this.crossfading = false;
  }

  // ---- equaliser ----

  private selectEq(key: string, gains: Gains): void {
    storePreset(this.deps.storage(), key);
    this.deps.graph.startResume(this.current, gains);
    this.deps.graph.attach(this.standby);
    this.deps.graph.applyBands(gains);
    this.set({ eqPreset: key });
  }

  setEQ = (key: string): void => {
    if (key !== CUSTOM_PRESET && !Object.hasOwn(EQ_PRESETS, key)) return;
    this.selectEq(key, gainsFor(key, this.state.customBands));
  };

  setCustomEQ = (bands: Gains): void => {
    const gains = bands.slice(0, 5).map((g) => (Number.isFinite(g) ? Math.min(12, Math.max(-12, g)) : 0));
    while (gains.length < 5) gains.push(0);
    storeCustomBands(this.deps.storage(), gains);
    this.set({ customBands: gains });
    this.selectEq(CUSTOM_PRESET, gains);
  };

  // ---- notices ----

  showNotice = (text: string): void => {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.set({ notice: text });
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = null;
      this.set({ notice: null });
    }, NOTICE_MS);
  };

  // ---- users ----

  // Pauses the current element ("sonvex:preview-play").
  pause = (): void => {
    this.current.pause();
  };

  // The signed-in user (null when signed out). Another user than the one
  // before, or none, ends the previous user's listening: playback stops,
  // the queue, the URL cache and the shuffle order go, and the playback
  // server forgets its sessions, so no loopback URL of that user stays
  // readable.
  setUser(userId: string | null): void {
    if (userId === this.user) return;
    const hadUser = this.user !== null;
    this.user = userId;
    if (hadUser) this.endListening();
  }

  endListening(): void {
    this.playGen++;
    this.startAt = null;
    this.currentAuto = false;
    this.cancelCrossfade();
    if (this.sleepTimer) clearInterval(this.sleepTimer);
    this.sleepTimer = null;
    this.sleepFading = false;
    this.stopAtEnd = false;
    this.loading = false;
    this.loadCancelled = false;
    this.loadFailed = false;
    this.autoAdvance = false;
    this.crossfadeDisabled = false;
    for (const el of this.els) {
      this.clearSource(el);
      this.setFade(el, 1);
    }
    this.urls.clear();
    this.pending.clear();
    this.urlEpoch++;
    this.shuffleOrder = [];
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.noticeTimer = null;
    this.setTime(0);
    this.set({
      queue: [],
      currentIndex: null,
      isPlaying: false,
      duration: 0,
      currentSignedUrl: null,
      urlTrackId: null,
      queueSource: null,
      sleepTimer: null,
      sleepTimerSet: null,
      notice: null,
    });
    this.deps.clearPlaybackSessions();
  }

  dispose(): void {
    this.playGen++;
    this.xfGen++;
    for (const off of this.detach) off();
    this.detach = [];
    for (const t of [this.sleepTimer, this.fadeTimer]) if (t) clearInterval(t);
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    for (const el of this.els) this.clearSource(el);
  }
}
