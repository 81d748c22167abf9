import { describe, expect, it } from "vitest";
import { ambientBackground, dominantColour, FIXED_PALETTE, paletteFromPixels, paletteOf, toneDown } from "./ambient";
import { ambientUrl, shortcutFor, sliderKeyVolume, sliderPointerVolume, volumeIcon, waveformSource, wheelVolume } from "./view-rules";

describe("the mouse wheel over the bar", () => {
  it.each([
    ["one line up", { deltaY: -3, deltaX: 0, deltaMode: 1 }, 0.55],
    ["pixels down", { deltaY: 100, deltaX: 0, deltaMode: 0 }, 0.45],
    ["a big turn, clamped to 0.1", { deltaY: -5000, deltaX: 0, deltaMode: 0 }, 0.6],
    ["mostly sideways", { deltaY: 10, deltaX: 40, deltaMode: 0 }, null],
  ])("%s", (_what, d, want) => {
    const v = wheelVolume({ ...d, volume: 0.5, muted: false });
    if (want === null) expect(v).toBeNull();
    else expect(v).toBeCloseTo(want);
  });

  it("while muted a step up starts from 0", () => {
    expect(wheelVolume({ deltaY: -100, deltaX: 0, deltaMode: 0, volume: 0.8, muted: true })).toBeCloseTo(0.05);
  });
});

describe("the volume controls", () => {
  it("icons", () => {
    expect([volumeIcon(0.8, true), volumeIcon(0, false), volumeIcon(0.49, false), volumeIcon(0.5, false)]).toEqual(["muted", "muted", "low", "full"]);
  });

  it("slider keys step by 0.05 within 0..1, to two decimals; pointer shares too", () => {
    expect([sliderKeyVolume("ArrowUp", 0.5), sliderKeyVolume("ArrowLeft", 0.03), sliderKeyVolume("ArrowRight", 0.98), sliderKeyVolume("Enter", 0.5)]).toEqual([0.55, 0, 1, null]);
    expect(sliderPointerVolume(0.12345)).toBe(0.12);
  });
});

describe("keyboard shortcuts", () => {
  const key = (code: string, o: Partial<{ ctrlKey: boolean; metaKey: boolean; fromField: boolean }> = {}) => ({ code, ctrlKey: false, metaKey: false, fromField: false, ...o });
  const at = { hasTrack: true, time: 25, duration: 30 };
  it.each([
    ["Space", key("Space"), { kind: "toggle-play" }],
    ["ArrowLeft", key("ArrowLeft"), { kind: "seek", to: 15 }],
    ["ArrowRight, at most the duration", key("ArrowRight"), { kind: "seek", to: 30 }],
    ["Ctrl+ArrowLeft", key("ArrowLeft", { ctrlKey: true }), null],
    ["Meta+ArrowRight", key("ArrowRight", { metaKey: true }), null],
    ["M", key("KeyM"), { kind: "toggle-mute" }],
    ["R", key("KeyR"), { kind: "toggle-repeat" }],
    ["Space in a text field", key("Space", { fromField: true }), null],
  ])("%s", (_what, k, want) => expect(shortcutFor(k, at)).toEqual(want));

  it("nothing while no track is current; seeking back stops at 0", () => {
    expect(shortcutFor(key("Space"), { ...at, hasTrack: false })).toBeNull();
    expect(shortcutFor(key("ArrowLeft"), { ...at, time: 4 })).toEqual({ kind: "seek", to: 0 });
  });
});

describe("cover colours", () => {
  const image = (fill: (x: number, y: number) => [number, number, number, number]) => {
    const data = new Uint8ClampedArray(48 * 48 * 4);
    for (let y = 0; y < 48; y++) for (let x = 0; x < 48; x++) data.set(fill(x, y), (y * 48 + x) * 4);
    return data;
  };

  it("a black cover gives 34,34,36", () => {
    expect(paletteOf(image(() => [0, 0, 0, 255]))).toEqual([
      [34, 34, 36],
      [34, 34, 36],
      [34, 34, 36],
    ]);
  });

  it("tones a colour down to at most 110 in its largest channel, at least 38", () => {
    expect(toneDown([200, 100, 0])).toEqual([110, 55, 0]);
    expect(toneDown([50, 25, 10])).toEqual([38, 19, 8]);
    expect(toneDown([120, 60, 30])).toEqual([66, 33, 17]);
  });

  it("prefers a colour neither too dark nor too light when it holds 8 % of the pixels", () => {
    // A 24 x 24 block: 90 % white, 10 % red.
    const block = image((x, y) => (y * 24 + x < 58 ? [200, 20, 20, 255] : [250, 250, 250, 255]));
    expect(dominantColour(block, 48, 0, 0)).toEqual([200, 20, 20]);
    // Below 8 %: the most populated bucket.
    const few = image((x, y) => (y * 24 + x < 40 ? [200, 20, 20, 255] : [250, 250, 250, 255]));
    expect(dominantColour(few, 48, 0, 0)).toEqual([250, 250, 250]);
  });

  it("a missing block takes the centre's colour; a transparent picture has none", () => {
    const topLeftClear = image((x, y) => (x < 12 && y < 12 ? [0, 0, 0, 0] : [10, 80, 160, 255]));
    const p = paletteFromPixels(topLeftClear)!;
    expect(p[0]).toEqual(p[1]);
    expect(paletteOf(image(() => [255, 0, 0, 0]))).toBeNull();
    expect(ambientBackground(FIXED_PALETTE)).toContain("rgb(38,38,42)");
  });

  it("asks the storage for CORS with ambient=1", () => {
    expect([ambientUrl("http://h/c.jpg"), ambientUrl("http://h/c.jpg?v=2")]).toEqual(["http://h/c.jpg?ambient=1", "http://h/c.jpg?v=2&ambient=1"]);
  });
});

describe("what the waveform reads", () => {
  it.each([
    ["the named track's URL", { url: "http://127.0.0.1:1/s/t", urlTrackId: "b", shownTrackId: "b" }, { url: "http://127.0.0.1:1/s/t", trackId: "b" }],
    ["another track's URL", { url: "http://127.0.0.1:1/s/t", urlTrackId: "a", shownTrackId: "b" }, null],
    ["no URL", { url: null, urlTrackId: null, shownTrackId: "b" }, null],
    ["no current track", { url: "http://127.0.0.1:1/s/t", urlTrackId: "a", shownTrackId: undefined }, null],
  ])("%s", (_what, o, want) => {
    expect(waveformSource(o)).toEqual(want);
  });
});
