// The Now Playing view's background colours, taken from the cover: the
// dominant colour of three blocks of a 48 x 48 copy, toned down.

import { ambientUrl } from "./view-rules";

export type Rgb = [number, number, number];
export type Palette = [Rgb, Rgb, Rgb];

export const SIZE = 48;
const BLOCK = 24;
const BLOCKS: [number, number][] = [
  [0, 0],
  [12, 12],
  [24, 24],
];
export const FIXED_PALETTE: Palette = [
  [38, 38, 42],
  [30, 30, 34],
  [24, 24, 28],
];

export function toneDown([r, g, b]: Rgb): Rgb {
  const m = Math.max(r, g, b);
  if (m < 8) return [34, 34, 36];
  const f = Math.min(110, Math.max(38, 0.55 * m)) / m;
  return [Math.round(r * f), Math.round(g * f), Math.round(b * f)];
}

type Bucket = { count: number; r: number; g: number; b: number; order: number };

// The dominant colour of a block of RGBA pixels (`width` pixels a row), or
// null when it has no pixel of alpha 128 or more.
export function dominantColour(data: ArrayLike<number>, width: number, x0: number, y0: number, size: number = BLOCK): Rgb | null {
  const buckets = new Map<number, Bucket>();
  let counted = 0;
  for (let y = y0; y < y0 + size; y++) {
    for (let x = x0; x < x0 + size; x++) {
      const i = (y * width + x) * 4;
      if (data[i + 3] < 128) continue;
      const r = data[i];
      const g = data[i + 1];
      const b = data[i + 2];
      const key = ((r >> 5) << 6) | ((g >> 5) << 3) | (b >> 5);
      let bucket = buckets.get(key);
      if (!bucket) {
        bucket = { count: 0, r: 0, g: 0, b: 0, order: buckets.size };
        buckets.set(key, bucket);
      }
      bucket.count++;
      bucket.r += r;
      bucket.g += g;
      bucket.b += b;
      counted++;
    }
  }
  if (counted === 0) return null;
  const average = (k: Bucket): Rgb => [k.r / k.count, k.g / k.count, k.b / k.count];
  let fallback: Bucket | null = null;
  let preferred: Bucket | null = null;
  // Map order is the order buckets were met, so ">" keeps the first on ties.
  for (const k of buckets.values()) {
    if (!fallback || k.count > fallback.count) fallback = k;
    const [r, g, b] = average(k);
    const tooDark = Math.max(r, g, b) < 40;
    const tooLight = Math.min(r, g, b) > 225;
    if (!tooDark && !tooLight && (!preferred || k.count > preferred.count)) preferred = k;
  }
  const chosen = preferred && preferred.count >= 0.08 * counted ? preferred : fallback!;
  return average(chosen);
}

// The three toned colours, or null when no block has a colour.
export function paletteFromPixels(data: ArrayLike<number>, width: number = SIZE): Palette | null {
  const [tl, centre, br] = BLOCKS.map(([x, y]) => dominantColour(data, width, x, y));
  const replacement = centre ?? tl ?? br;
  if (!replacement) return null;
  return [toneDown(tl ?? replacement), toneDown(centre ?? replacement), toneDown(br ?? replacement)];
}

// The average of all pixels of alpha 128 or more, toned, for all three.
export function singleColour(data: ArrayLike<number>): Palette | null {
  let n = 0;
  let r = 0;
  let g = 0;
  let b = 0;
  for (let i = 0; i + 3 < data.length; i += 4) {
    if (data[i + 3] < 128) continue;
    n++;
    r += data[i];
    g += data[i + 1];
    b += data[i + 2];
  }
  if (n === 0) return null;
  const c = toneDown([r / n, g / n, b / n]);
  return [c, c, c];
}

export function paletteOf(data: ArrayLike<number>): Palette | null {
  try {
    const p = paletteFromPixels(data);
    if (p) return p;
  } catch {
    console.warn("[ambient] palette extraction failed, using single colour");
  }
  try {
    return singleColour(data);
  } catch {
    console.warn("[ambient] single-colour extraction failed");
    return null;
  }
}

const rgb = ([r, g, b]: Rgb) => `rgb(${r},${g},${b})`;

export function ambientBackground([a, b, c]: Palette): string {
  return [
    `radial-gradient(90% 60% at 0% 0%, ${rgb(a)} 0%, transparent 70%)`,
    `radial-gradient(90% 60% at 100% 100%, ${rgb(c)} 0%, transparent 70%)`,
    `radial-gradient(100% 70% at 50% 40%, ${rgb(b)} 0%, transparent 75%)`,
    `linear-gradient(160deg, ${rgb(a)}, ${rgb(b)}, ${rgb(c)})`,
    "#000",
  ].join(", ");
}

const colours = new Map<string, Palette>();
const loading = new Map<string, Promise<Palette>>();

function loadImage(url: string, cors: boolean): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    if (cors) img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("load"));
    img.src = url;
  });
}

function pixels(img: HTMLImageElement): Uint8ClampedArray {
  const canvas = document.createElement("canvas");
  canvas.width = SIZE;
  canvas.height = SIZE;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  ctx.drawImage(img, 0, 0, SIZE, SIZE);
  return ctx.getImageData(0, 0, SIZE, SIZE).data;
}

async function readPixels(url: string): Promise<Uint8ClampedArray | null> {
  for (const [src, cors] of [
    [url, false],
    [ambientUrl(url), true],
  ] as const) {
    let img: HTMLImageElement;
    try {
      img = await loadImage(src, cors);
    } catch {
      console.warn("[ambient] cover failed to load");
      return null;
    }
    try {
      return pixels(img);
    } catch {
      // Another origin's picture taints the canvas: once more with CORS.
      console.warn("[ambient] could not read cover pixels");
    }
  }
  return null;
}

// The palette of a cover, once per URL for the page's life.
export function coverPalette(url: string): Promise<Palette> {
  const known = colours.get(url);
  if (known) return Promise.resolve(known);
  let p = loading.get(url);
  if (!p) {
    p = readPixels(url).then((data) => {
      const palette = (data && paletteOf(data)) || FIXED_PALETTE;
      colours.set(url, palette);
      loading.delete(url);
      return palette;
    });
    loading.set(url, p);
  }
  return p;
}

const preloaded = new Set<string>();

// Loads a cover in the background, once per URL for the page's life.
export function preloadCover(url: string | null | undefined): void {
  if (!url || preloaded.has(url) || typeof Image === "undefined") return;
  preloaded.add(url);
  const img = new Image();
  img.src = url;
}
