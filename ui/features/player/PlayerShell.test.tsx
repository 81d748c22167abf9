// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PlayerContext, PlayerTimeContext, type PlayerContextValue } from "./PlayerProvider";
import { PlayerShell } from "./PlayerShell";
import { EQ_PRESETS } from "./equalizer";
import { SIGNED_OUT_EVENT } from "@/features/session/guard";
import type { PlayerTrack } from "./types";

const track = (id: string, title: string | null = id): PlayerTrack => ({
  id,
  title,
  artist: null,
  storage_path: `u/${id}.mp3`,
  encryption_version: null,
  web_storage_path: null,
  format: "mp3",
  duration: 100,
  cover_art_url: null,
});

function value(o: Partial<PlayerContextValue> = {}): PlayerContextValue {
  const fn = () => vi.fn();
  return {
    queue: [],
    currentIndex: null,
    isPlaying: false,
    duration: 100,
    volume: 0.5,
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
    audioRef: { current: null },
    eqPresets: EQ_PRESETS,
    loadQueue: fn(),
    playAt: fn(),
    playTracks: fn(),
    showNotice: fn(),
    togglePlay: fn(),
    seek: fn(),
    next: fn(),
    prev: fn(),
    setVolume: fn(),
    toggleMute: fn(),
    toggleShuffle: fn(),
    setSleepTimer: fn(),
    removeFromQueue: fn(),
    reorderQueue: fn(),
    playNext: fn(),
    setCrossfade: fn(),
    setEQ: fn(),
    setCustomEQ: fn(),
    setPlaybackRate: fn(),
    toggleRepeat: fn(),
    ...o,
  };
}

const shell = (v: PlayerContextValue, time = 40) =>
  render(
    <PlayerContext.Provider value={v}>
      <PlayerTimeContext.Provider value={time}>
        <input aria-label="Search" />
        <PlayerShell />
      </PlayerTimeContext.Provider>
    </PlayerContext.Provider>,
  );

beforeEach(() => {
  window.matchMedia = ((q: string) => ({ matches: true, media: q, addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the player bar", () => {
  it("without a current track shows only the notice", () => {
    shell(value({ notice: "Couldn't load this track. Check your connection." }));
    expect(screen.getByRole("status").textContent).toBe("Couldn't load this track. Check your connection.");
    expect(screen.queryByRole("button", { name: "Expand player" })).toBeNull();
  });

  it("with 3 tracks and the last current: Next is disabled, the queue has nothing after it", () => {
    shell(value({ queue: [track("a"), track("b"), track("c", "")], currentIndex: 2 }));
    expect(screen.getByRole("button", { name: "Next" })).toHaveProperty("disabled", true);
    expect(screen.getByText("Untitled")).toBeTruthy();
    expect(screen.getByText("Unknown artist")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    expect(screen.getByText("Nothing queued after this track")).toBeTruthy();
    expect(screen.getByText("3 tracks")).toBeTruthy();
  });

  it("a queue of one reads 1 tracks; up next rows play and leave the queue", () => {
    const one = value({ queue: [track("a")], currentIndex: 0 });
    shell(one);
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    expect(screen.getByText("1 tracks")).toBeTruthy();
    cleanup();
    const v = value({ queue: [track("a"), track("b")], currentIndex: 0 });
    shell(v);
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    fireEvent.click(screen.getByRole("button", { name: "Remove from queue" }));
    expect(v.removeFromQueue).toHaveBeenCalledWith(1);
    fireEvent.click(screen.getByText("b"));
    expect(v.playAt).toHaveBeenCalledWith(1);
  });

  it("keys: Space toggles, arrows seek 10 s; not from a text field, nor Space on the seek bar", () => {
    const v = value({ queue: [track("a")], currentIndex: 0 });
    shell(v, 40);
    fireEvent.keyDown(document.body, { code: "Space" });
    fireEvent.keyDown(document.body, { code: "ArrowLeft" });
    fireEvent.keyDown(document.body, { code: "ArrowRight", ctrlKey: true });
    fireEvent.keyDown(document.body, { code: "KeyR" });
    expect([v.togglePlay, v.seek, v.toggleRepeat].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls)).toEqual([[[]], [[30]], [[]]]);
    fireEvent.keyDown(screen.getByLabelText("Search"), { code: "Space" });
    fireEvent.keyDown(screen.getByLabelText("Seek"), { code: "Space" });
    fireEvent.keyDown(screen.getByRole("slider", { name: "Volume" }), { code: "ArrowLeft", key: "ArrowLeft" });
    expect((v.togglePlay as ReturnType<typeof vi.fn>).mock.calls).toHaveLength(1);
    expect((v.seek as ReturnType<typeof vi.fn>).mock.calls).toHaveLength(1);
    expect(v.setVolume).toHaveBeenCalledWith(0.45);
  });

  it("the sleep menu offers its options, and Cancel timer while one is set", () => {
    const v = value({ queue: [track("a")], currentIndex: 0, sleepTimerSet: 30, sleepTimer: 125 });
    shell(v);
    const button = screen.getByRole("button", { name: "Sleep timer" });
    expect(button.textContent).toBe("2:05");
    fireEvent.click(button);
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["Cancel timer", "15 min", "30 min", "1 hour", "End of track"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "End of track" }));
    expect(v.setSleepTimer).toHaveBeenCalledWith(0);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("the repeat and mute buttons name their state", () => {
    shell(value({ queue: [track("a")], currentIndex: 0, repeatMode: "one", isMuted: true }));
    const repeat = screen.getByRole("button", { name: "Repeat: one" });
    expect(repeat.getAttribute("title")).toBe("Repeat one");
    expect(screen.getByRole("button", { name: "Unmute" })).toBeTruthy();
    expect(screen.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuenow")).toBe("0");
  });

  it("Escape closes Now Playing and leaves no history entry behind", async () => {
    const v = value({ queue: [track("a")], currentIndex: 0 });
    shell(v);
    const before = history.length;
    fireEvent.click(screen.getByRole("button", { name: "Expand player" }));
    expect(screen.getByRole("heading", { name: "Now Playing" })).toBeTruthy();
    expect(history.state).toMatchObject({ sonvexFullscreen: true });
    expect(history.length).toBe(before + 1);
    const back = vi.spyOn(history, "back");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("heading", { name: "Now Playing" })).toBeNull();
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect(back).toHaveBeenCalledTimes(1);
  });
});

describe("the views and the listening", () => {
  it("Now Playing and the queue panel close when no track is current, so the next start opens neither nor pushes a history entry", async () => {
    const playing = value({ queue: [track("a")], currentIndex: 0 });
    const view = shell(playing);
    fireEvent.click(screen.getByRole("button", { name: "Queue" }));
    fireEvent.click(screen.getByRole("button", { name: "Expand player" }));
    expect(screen.getByRole("heading", { name: "Now Playing" })).toBeTruthy();

    // A sign-out ends the listening: the queue empties.
    const rerender = (v: PlayerContextValue) =>
      view.rerender(
        <PlayerContext.Provider value={v}>
          <PlayerTimeContext.Provider value={40}>
            <input aria-label="Search" />
            <PlayerShell />
          </PlayerTimeContext.Provider>
        </PlayerContext.Provider>,
      );
    rerender(value());
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    const before = history.length;
    const push = vi.spyOn(history, "pushState");
    rerender(value({ queue: [track("b")], currentIndex: 0 }));
    expect(screen.queryByRole("heading", { name: "Now Playing" })).toBeNull();
    expect(screen.queryByText("Up next")).toBeNull();
    expect(screen.getByRole("button", { name: "Expand player" }).textContent).toContain("b");
    expect(push).not.toHaveBeenCalled();
    expect(history.length).toBe(before);
  });

  it.each([
    ["a sign-out: its navigation takes the entry's place, no step back", true, 0],
    ["another user signing in, no navigation: one step back over the entry", false, 1],
  ])("Now Playing open when the listening ends, by %s", async (_what, signedOut, backs) => {
    const view = shell(value({ queue: [track("a")], currentIndex: 0 }));
    fireEvent.click(screen.getByRole("button", { name: "Expand player" }));
    const back = vi.spyOn(history, "back").mockImplementation(() => {});
    if (signedOut) window.dispatchEvent(new Event(SIGNED_OUT_EVENT));
    view.rerender(
      <PlayerContext.Provider value={value()}>
        <PlayerTimeContext.Provider value={40}>
          <input aria-label="Search" />
          <PlayerShell />
        </PlayerTimeContext.Provider>
      </PlayerContext.Provider>,
    );
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    expect(back).toHaveBeenCalledTimes(backs);
  });

  it.each([
    ["the URL is the named track's", "b", "b", "/api/tracks/b/waveform"],
    ["the URL is another track's", "x", "b", null],
    ["no track for the URL", "b", null, null],
  ])("the waveform reads the audio only where %s", (_what, shown, urlTrackId, request) => {
    const requests: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      requests.push(String(url));
      return new Promise(() => {});
    });
    shell(value({ queue: [track(shown)], currentIndex: 0, currentSignedUrl: "http://127.0.0.1:41234/s/tok", urlTrackId }));
    const drawn = document.querySelector('[aria-label="Waveform"]');
    // (The narrow layout's view, drawn before the width is known, asks too.)
    expect([!!drawn, [...new Set(requests)]]).toEqual([request !== null, request ? [request] : []]);
    if (!request) expect(screen.getByLabelText("Seek")).toBeTruthy();
    vi.unstubAllGlobals();
  });
});

describe("usePlayer", () => {
  it("outside the provider throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<PlayerShell />)).toThrow("usePlayer outside PlayerProvider");
  });
});
