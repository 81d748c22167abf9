// Drawing the waveform: the bars for a width, and the canvas painting.

export const BAR_WIDTH = 2;
export const BAR_STEP = 3;

// The values normalised again to their own maximum (when above 0).
export function normalised(values: ArrayLike<number>): Float32Array {
  let max = 0;
  for (let i = 0; i < values.length; i++) if (values[i] > max) max = values[i];
  const out = Float32Array.from(values as ArrayLike<number>);
  if (max > 0) for (let i = 0; i < out.length; i++) out[i] /= max;
  return out;
}

// Bar heights in pixels for a view `width` wide and `height` high: one bar
// every 3 pixels, each the largest value of its share, at least 1 pixel.
export function barHeights(values: ArrayLike<number>, width: number, height: number): number[] {
  const n = values.length;
  const bars = Math.max(1, Math.floor(width / BAR_STEP));
  const out: number[] = [];
  if (n === 0) return out;
  for (let i = 0; i < bars; i++) {
    const start = Math.floor((i * n) / bars);
    const end = Math.max(start + 1, Math.floor(((i + 1) * n) / bars));
    let v = 0;
    for (let j = start; j < end && j < n; j++) if (values[j] > v) v = values[j];
    out.push(Math.max(1, v * height));
  }
  return out;
}

export function paintBars(ctx: CanvasRenderingContext2D, heights: number[], height: number, colour: string): void {
  ctx.fillStyle = colour;
  const rounded = typeof ctx.roundRect === "function";
  heights.forEach((h, i) => {
    const x = i * BAR_STEP;
    const y = (height - h) / 2;
    ctx.beginPath();
    if (rounded) ctx.roundRect(x, y, BAR_WIDTH, h, 1);
    else ctx.rect(x, y, BAR_WIDTH, h);
    ctx.fill();
  });
}

// "m:ss"; a value that is not finite or is negative reads "0:00".
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "0:00";
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The played share in percent, at most 100.
export function playedPercent(time: number, duration: number): number {
  if (!Number.isFinite(duration) || duration <= 0) return 0;
  return Math.min(100, Math.max(0, (time / duration) * 100));
}

// The whole pixels of a `width`-pixel view that the played share covers.
export function playedPixels(time: number, duration: number, width: number): number {
  if (!(width > 0)) return 0;
  return Math.floor((playedPercent(time, duration) / 100) * width + 1e-9);
}

// The shortest wait between two moves of the played share: a frame at 60 Hz.
export const MIN_MOVE_MS = 16;

// How long playback at `rate` takes to carry the played share onto the next
// whole pixel, in milliseconds (at least MIN_MOVE_MS); null when it never
// moves on by itself: no width or duration, stopped, or at the end.
export function msToNextPixel(time: number, duration: number, width: number, rate: number): number | null {
  if (!(width > 0) || !Number.isFinite(duration) || duration <= 0 || !(rate > 0)) return null;
  const next = playedPixels(time, duration, width) + 1;
  if (next > width) return null;
  const ms = (((next / width) * duration - time) / rate) * 1000;
  return Math.max(MIN_MOVE_MS, Math.ceil(ms - 1e-6));
}
