import { describe, expect, it } from "vitest";
import { CACHE_LIMIT, cachedWaveform, clearWaveforms, storeWaveform, waveformKey } from "./cache";
import { barHeights, formatTime, msToNextPixel, normalised, playedPixels } from "./draw";
import { AudioTooLargeError, fetchAudioBytes } from "./fetch-audio";
import { computePoints, isValidPoints, peakPoints } from "./points";

// A sine of `freq` cycles over `n` samples at `amp`.
const sine = (n: number, amp: number, freq = 7) => Float32Array.from({ length: n }, (_, i) => amp * Math.sin((2 * Math.PI * freq * i) / n));

describe("the points of decoded audio", () => {
  it("a track shorter than 300 samples gives one point per sample", () => {
    expect(peakPoints(Float32Array.from([0.5, -1, 0.25, 0]), null)).toEqual([128, 255, 64, 0]);
  });

  it("silence gives 300 zeros", () => {
    expect(peakPoints(new Float32Array(44100), null)).toEqual(Array(300).fill(0));
  });

  it("a stereo track whose left channel is silent gives the peaks of the right", () => {
    const right = Float32Array.from({ length: 3000 }, (_, i) => (i < 1500 ? 0.2 : 0.8) * (i % 2 ? 1 : -1));
    const points = peakPoints(new Float32Array(3000), right);
    expect(points).toEqual([...Array(150).fill(64), ...Array(150).fill(255)]);
  });

  it("never uses more than two channels, and the loudest bucket reads 255", () => {
    const loud = sine(30000, 0.9);
    const points = peakPoints(sine(30000, 0.3), loud);
    expect(points).toHaveLength(300);
    expect(Math.max(...points)).toBe(255);
  });

  it("each bucket covers its own share: 10 samples in 4 buckets", () => {
    // Buckets [0,2) [2,5) [5,7) [7,10).
    const s = [0.1, 0.2, 0.3, 0.4, 1, 0.5, 0.6, 0.7, 0.8, 0.84];
    expect(peakPoints(s, null, 4)).toEqual([51, 255, 153, 214]);
  });

  it("decodes with a one-channel, one-frame, 44,100 Hz offline context and reads at most two channels", async () => {
    const made: unknown[] = [];
    const channels = [sine(600, 0.5), sine(600, 1), sine(600, 1)];
    const points = await computePoints(new ArrayBuffer(8), 300, () => {
      made.push("ctx");
      return {
        decodeAudioData: async () =>
          ({ numberOfChannels: 3, getChannelData: (i: number) => channels[i] }) as unknown as AudioBuffer,
      };
    });
    expect(made).toEqual(["ctx"]);
    expect(points).toEqual(peakPoints(channels[0], channels[1]));
  });
});

describe("a valid list", () => {
  it.each([
    ["300 points", Array(300).fill(7), true],
    ["1000 points", Array(1000).fill(255), true],
    ["1001 points", Array(1001).fill(1), false],
    ["one holding 255.5", [1, 255.5], false],
    ["one holding -1", [-1], false],
    ["empty", [], false],
    ["not a list", { points: [1] }, false],
  ])("%s: %s", (_what, v, ok) => {
    expect(isValidPoints(v)).toBe(ok);
  });
});

describe("the view's cache", () => {
  it("keys by track id, else by the URL without its query", () => {
    expect(waveformKey("t1", "http://x/a?b")).toBe("t1");
    expect(waveformKey(null, "http://127.0.0.1:9/s/tok?x=1&y")).toBe("http://127.0.0.1:9/s/tok");
  });

  it("the 31st track played removes the first one's waveform", () => {
    clearWaveforms();
    for (let i = 0; i <= CACHE_LIMIT; i++) storeWaveform(`t${i}`, [i]);
    expect(cachedWaveform("t0")).toBeUndefined();
    expect(cachedWaveform("t1")).toBeDefined();
    expect(Array.from(cachedWaveform(`t${CACHE_LIMIT}`)!)).toEqual([CACHE_LIMIT / 255].map(Math.fround));
  });
});

describe("drawing", () => {
  it("silence draws bars 1 pixel high, one every 3 pixels", () => {
    expect(barHeights(normalised(new Float32Array(300)), 30, 40)).toEqual(Array(10).fill(1));
  });

  it("each bar is the largest value of its share, normalised to the loudest", () => {
    const v = normalised(Float32Array.from([0.1, 0.2, 0.4, 0.1]));
    expect(barHeights(v, 6, 40)).toEqual([20, 40]);
    // More bars than values: each value drawn for its share.
    expect(barHeights(Float32Array.from([0.5, 1]), 12, 10)).toEqual([5, 5, 10, 10]);
  });

  it("times read m:ss; nothing known reads 0:00", () => {
    expect([formatTime(187), formatTime(59.9), formatTime(3600), formatTime(NaN), formatTime(-2)]).toEqual(["3:07", "0:59", "60:00", "0:00", "0:00"]);
  });
});

describe("moving the played share", () => {
  // [time, duration, width, rate, whole pixels played, ms until the next one]
  it.each([
    [0, 180, 300, 1, 0, 600],
    [0.6, 180, 300, 1, 1, 600],
    [90, 180, 300, 1, 150, 600],
    [90, 180, 300, 2, 150, 300],
    [90, 180, 300, 0.5, 150, 1200],
    [179.5, 180, 300, 1, 299, 500],
    [30, 60, 301, 1, 150, 100],
    [0, 60, 1200, 1, 0, 50],
    [0, 1, 1000, 1, 0, 16],
    [180, 180, 300, 1, 300, null],
    [200, 180, 300, 1, 300, null],
    [10, NaN, 300, 1, 0, null],
    [10, Infinity, 300, 1, 0, null],
    [10, 0, 300, 1, 0, null],
    [10, 180, 0, 1, 0, null],
    [10, 180, 300, 0, 16, null],
  ])("at %s s of %s s over %s px at rate %s: %s px played, the next in %s ms", (time, duration, width, rate, pixels, ms) => {
    expect(playedPixels(time, duration, width)).toBe(pixels);
    expect(msToNextPixel(time, duration, width, rate)).toBe(ms);
  });
});

describe("fetching the audio for a waveform", () => {
  const answer = (chunks: number[], headers: Record<string, string> = {}) =>
    new Response(
      new ReadableStream({
        start(c) {
          for (const n of chunks) c.enqueue(new Uint8Array(n));
          c.close();
        },
      }),
      { headers },
    );

  it("reads an answer within the bound whole", async () => {
    globalThis.fetch = async () => answer([4, 6]);
    expect((await fetchAudioBytes("http://x", new AbortController().signal, 10)).byteLength).toBe(10);
  });

  it("refuses an answer above the bound, announced or streamed, and a failing status", async () => {
    globalThis.fetch = async () => answer([1], { "Content-Length": "11" });
    await expect(fetchAudioBytes("http://x", new AbortController().signal, 10)).rejects.toBeInstanceOf(AudioTooLargeError);
    globalThis.fetch = async () => answer([6, 5]);
    await expect(fetchAudioBytes("http://x", new AbortController().signal, 10)).rejects.toBeInstanceOf(AudioTooLargeError);
    globalThis.fetch = async () => new Response("gone", { status: 404 });
    await expect(fetchAudioBytes("http://x", new AbortController().signal, 10)).rejects.toThrow("fetch failed");
  });
});
