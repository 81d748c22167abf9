// @vitest-environment jsdom
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clearWaveforms } from "./cache";
import { DECODE_LIMIT_BYTES } from "./fetch-audio";
import { Waveform } from "./Waveform";

type Call = { url: string; method: string; body?: string };
let calls: Call[] = [];
let stored: unknown = null;
let audioLength = 1000;
let decodes = 0;

beforeEach(() => {
  calls = [];
  stored = null;
  audioLength = 1000;
  decodes = 0;
  clearWaveforms();
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
  globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    calls.push({ url, method: init?.method ?? "GET", body: init?.body as string | undefined });
    if (url.startsWith("/api/")) {
      if ((init?.method ?? "GET") === "POST") return new Response("{}");
      return stored === null ? new Response('{"error":"none"}', { status: 404 }) : new Response(JSON.stringify({ points: stored }));
    }
    return new Response(new Uint8Array(8), { headers: { "Content-Length": String(audioLength) } });
  }) as typeof fetch;
  (globalThis as Record<string, unknown>).OfflineAudioContext = class {
    constructor(
      readonly channels: number,
      readonly length: number,
      readonly rate: number,
    ) {}
    async decodeAudioData() {
      decodes++;
      return { numberOfChannels: 1, getChannelData: () => Float32Array.from([0, 0.5, -1]) };
    }
  };
});
afterEach(() => cleanup());

const view = (props: Partial<Parameters<typeof Waveform>[0]> = {}) => {
  const onError = vi.fn();
  const r = render(<Waveform url="http://127.0.0.1:7/s/tok?x" audio={null} seek={() => {}} onError={onError} trackId="t1" {...props} />);
  return { ...r, onError, box: () => r.container.querySelector("[data-waveform]")! };
};

describe("the waveform view", () => {
  it("shows stored points without fetching the audio", async () => {
    stored = [1, 2, 3];
    const v = view();
    await waitFor(() => expect(v.box().getAttribute("data-waveform")).toBe("points"));
    expect(calls.map((c) => c.url)).toEqual(["/api/tracks/t1/waveform"]);
  });

  it("ignores a stored list of 1,001 entries: computes the points from the audio and stores them", async () => {
    stored = Array(1001).fill(1);
    const v = view();
    await waitFor(() => expect(v.box().getAttribute("data-waveform")).toBe("points"));
    expect(decodes).toBe(1);
    await waitFor(() => expect(calls.find((c) => c.method === "POST")).toBeDefined());
    const post = calls.find((c) => c.method === "POST")!;
    expect(post.url).toBe("/api/tracks/t1/waveform");
    expect(JSON.parse(post.body!)).toEqual({ points: [0, 128, 255] });
    expect(v.onError).not.toHaveBeenCalled();
  });

  it("does not decode audio above the bound: the player falls back to its seek bar", async () => {
    audioLength = DECODE_LIMIT_BYTES + 1;
    const v = view();
    await waitFor(() => expect(v.onError).toHaveBeenCalledTimes(1));
    expect(decodes).toBe(0);
    expect(calls.some((c) => c.method === "POST")).toBe(false);
  });

  it("a change of track before the delay cancels the first fetch of audio", async () => {
    const v = view({ trackId: "t1" });
    v.rerender(<Waveform url="http://127.0.0.1:7/s/other" audio={null} seek={() => {}} onError={v.onError} trackId="t2" />);
    await waitFor(() => expect(v.box().getAttribute("data-waveform")).toBe("points"));
    const audio = calls.filter((c) => !c.url.startsWith("/api/")).map((c) => c.url);
    expect(audio).toEqual(["http://127.0.0.1:7/s/other"]);
  });
});

describe("the played share", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete (document as { hidden?: boolean }).hidden;
  });

  it("moves on the element's events and at each whole pixel while playing, never while paused or hidden", () => {
    vi.useFakeTimers();
    globalThis.fetch = vi.fn(() => new Promise<Response>(() => {})) as typeof fetch;
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(300);
    // A media element whose clock runs while it plays (the fake clock's).
    let base = 0;
    let since = 0;
    const clock = {
      duration: 180,
      paused: true,
      playbackRate: 1,
      get currentTime() {
        return this.paused ? base : base + (Date.now() - since) / 1000;
      },
      set currentTime(t: number) {
        base = t;
        since = Date.now();
      },
    };
    const media = Object.defineProperties(new EventTarget(), Object.getOwnPropertyDescriptors(clock)) as EventTarget & typeof clock;
    const play = () => {
      since = Date.now();
      media.paused = false;
      // The order of the HTML standard: "play", then "playing" once data is there.
      media.dispatchEvent(new Event("play"));
      media.dispatchEvent(new Event("playing"));
    };
    const pause = () => {
      base = media.currentTime;
      media.paused = true;
      media.dispatchEvent(new Event("pause"));
    };
    const v = view({ audio: media as unknown as HTMLMediaElement });
    const share = () => parseFloat((v.box().querySelector("div.h-full") as HTMLElement).style.width);

    expect(share()).toBe(0);
    media.currentTime = 90;
    media.dispatchEvent(new Event("seeked"));
    expect(share()).toBe(50);
    vi.advanceTimersByTime(5000);
    expect(share()).toBe(50);

    // 180 s over 300 px: one pixel every 600 ms, with no event from the element.
    play();
    vi.advanceTimersByTime(599);
    expect(share()).toBe(50);
    vi.advanceTimersByTime(1);
    expect(share()).toBeCloseTo((90.6 / 180) * 100, 6);
    vi.advanceTimersByTime(600);
    expect(share()).toBeCloseTo((91.2 / 180) * 100, 6);

    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    document.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(6000);
    expect(share()).toBeCloseTo((91.2 / 180) * 100, 6);
    Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
    document.dispatchEvent(new Event("visibilitychange"));
    expect(share()).toBeCloseTo((97.2 / 180) * 100, 6);

    pause();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(5000);
    expect(share()).toBeCloseTo((97.2 / 180) * 100, 6);
  });
});
