"use client";
// The player of the page, mounted once in the root layout around every
// route: every page reaches it through usePlayer, and the current playback
// time through usePlayerTime (a context of its own, so that the many users
// of usePlayer are not drawn again on every time update).

import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { loadBackendClient } from "@/lib/backend/client";
import { invokeCommand, isNativeShell } from "@/lib/native";
import { SIGNED_OUT_EVENT } from "@/features/session/guard";
import { playbackSources, resolvePlaybackUrl } from "@/features/playback/playback";
import { NOTICE_EVENT } from "@/features/playback/sources";
import { clearWaveforms } from "@/features/waveform/cache";
import { PlayerEngine, type PlayerState } from "./engine";
import { EQ_PRESETS, EqualizerGraph } from "./equalizer";
import type { PlayerTrack, SleepSetting } from "./types";

export const PREVIEW_PLAY_EVENT = "sonvex:preview-play";

export type PlayerContextValue = PlayerState & {
  audioRef: { readonly current: HTMLMediaElement | null };
  eqPresets: typeof EQ_PRESETS;
  loadQueue(tracks: PlayerTrack[], source?: string): void;
  playAt(index: number): void;
  playTracks(tracks: PlayerTrack[], index: number, source?: string): void;
  showNotice(text: string): void;
  togglePlay(): void;
  seek(seconds: number): void;
  next(): void;
  prev(): void;
  setVolume(value: number): void;
  toggleMute(): void;
  toggleShuffle(): void;
  setSleepTimer(value: SleepSetting | null): void;
  removeFromQueue(index: number): void;
  reorderQueue(from: number, to: number): void;
  playNext(track: PlayerTrack): void;
  setCrossfade(seconds: number): void;
  setEQ(key: string): void;
  setCustomEQ(gains: number[]): void;
  setPlaybackRate(rate: number): void;
  toggleRepeat(): void;
};

export const PlayerContext = createContext<PlayerContextValue | null>(null);
export const PlayerTimeContext = createContext(0);

export function usePlayer(): PlayerContextValue {
  const value = useContext(PlayerContext);
  if (!value) throw new Error("usePlayer outside PlayerProvider");
  return value;
}

export function usePlayerTime(): number {
  return useContext(PlayerTimeContext);
}

// The recently played tracks of a user, newest first (the home and library
// pages pass the signed-in user's id).
export { readRecentlyPlayed } from "./engine";

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function makeEngine(): PlayerEngine {
  return new PlayerEngine({
    createElement: () => new Audio(),
    graph: new EqualizerGraph(),
    resolveUrl: resolvePlaybackUrl,
    storage: safeStorage,
    now: () => Date.now(),
    random: Math.random,
    recordPlayEvent: (trackId) => {
      void (async () => {
        const client = await loadBackendClient();
        const { data } = await client.auth.getSession();
        const userId = data.session?.user.id;
        if (!userId) return;
        await client.from("user_play_events").insert({ user_id: userId, track_id: trackId });
      })().catch(() => {});
    },
    clearPlaybackSessions: () => {
      clearWaveforms();
      if (isNativeShell()) void invokeCommand("playback_clear").catch(() => {});
    },
  });
}

const noop = () => {};
const subscribeNever = () => noop;

export function PlayerProvider({ children }: { children: ReactNode }) {
  // Made after the first render: no audio elements while the page is
  // rendered at build time.
  const [engine, setEngine] = useState<PlayerEngine | null>(null);
  const [serverState] = useState<PlayerState>(() => emptyState());
  const state = useSyncExternalStore(
    engine?.subscribe ?? subscribeNever,
    engine?.getState ?? (() => serverState),
    () => serverState,
  );
  const time = useSyncExternalStore(
    engine?.subscribeTime ?? subscribeNever,
    engine?.getTime ?? (() => 0),
    () => 0,
  );

  useEffect(() => {
    const engine = makeEngine();
    setEngine(engine);
    const offSourceGone = playbackSources().onSourceGone(engine.forgetUrl);
    const hooks = window as unknown as { __sonvexPlayer?: PlayerEngine };
    let alive = true;
    let unsubscribe = () => {};
    void loadBackendClient().then((client) => {
      if (!alive) return;
      void client.auth.getSession().then(({ data }) => {
        if (!alive) return;
        engine.setUser(data.session?.user.id ?? null);
        // The tests' handle on the player, once it knows whose listening
        // it plays (the client loads after the first render).
        if (process.env.NEXT_PUBLIC_SONVEX_TEST_HOOKS === "1") hooks.__sonvexPlayer = engine;
      });
      const { data: sub } = client.auth.onAuthStateChange((_event, session) => engine.setUser(session?.user.id ?? null));
      unsubscribe = () => sub.subscription.unsubscribe();
    });
    const onNotice = (e: Event) => {
      const detail = (e as CustomEvent).detail;
      engine.showNotice(detail === undefined || detail === null ? "" : String(detail));
    };
    const onSignedOut = () => {
      playbackSources().forgetUserState();
      engine.endListening();
      engine.setUser(null);
    };
    window.addEventListener(NOTICE_EVENT, onNotice);
    window.addEventListener(PREVIEW_PLAY_EVENT, engine.pause);
    window.addEventListener(SIGNED_OUT_EVENT, onSignedOut);
    return () => {
      alive = false;
      offSourceGone();
      unsubscribe();
      window.removeEventListener(NOTICE_EVENT, onNotice);
      window.removeEventListener(PREVIEW_PLAY_EVENT, engine.pause);
      window.removeEventListener(SIGNED_OUT_EVENT, onSignedOut);
      if (hooks.__sonvexPlayer === engine) delete hooks.__sonvexPlayer;
      engine.dispose();
    };
  }, []);

  const value = useMemo<PlayerContextValue>(() => {
    const e = engine;
    return {
      ...state,
      audioRef: { current: e ? e.current : null },
      eqPresets: EQ_PRESETS,
      loadQueue: e?.loadQueue ?? noop,
      playAt: (i) => void e?.playAt(i),
      playTracks: e?.playTracks ?? noop,
      showNotice: e?.showNotice ?? noop,
      togglePlay: () => void e?.togglePlay(),
      seek: e?.seek ?? noop,
      next: e?.next ?? noop,
      prev: e?.prev ?? noop,
      setVolume: e?.setVolume ?? noop,
      toggleMute: e?.toggleMute ?? noop,
      toggleShuffle: e?.toggleShuffle ?? noop,
      setSleepTimer: e?.setSleepTimer ?? noop,
      removeFromQueue: e?.removeFromQueue ?? noop,
      reorderQueue: e?.reorderQueue ?? noop,
      playNext: e?.playNext ?? noop,
      setCrossfade: e?.setCrossfade ?? noop,
      setEQ: e?.setEQ ?? noop,
      setCustomEQ: e?.setCustomEQ ?? noop,
      setPlaybackRate: e?.setPlaybackRate ?? noop,
      toggleRepeat: e?.toggleRepeat ?? noop,
    };
  }, [engine, state]);

  return (
    <PlayerContext.Provider value={value}>
      <PlayerTimeContext.Provider value={time}>{children}</PlayerTimeContext.Provider>
    </PlayerContext.Provider>
  );
}

function emptyState(): PlayerState {
  return {
    queue: [],
    currentIndex: null,
    isPlaying: false,
    duration: 0,
    volume: 1,
    isMuted: false,
    isShuffle: false,
    sleepTimer: null,
    sleepTimerSet: null,
    currentSignedUrl: null,
    queueSource: null,
    crossfadeSecs: 0,
    eqPreset: "flat",
    customBands: [0, 0, 0, 0, 0],
    playbackRate: 1,
    repeatMode: "off",
    notice: null,
    urlTrackId: null,
    element: 0,
  };
}
