// The geometry of the photo crop: a picture under a square viewport of 260
// pixels, scaled so that its shorter side fills it (times a zoom of 1 to
// 4), moved by an offset that never lets an empty edge show; and where the
// picture lands on the 500-pixel square that is exported.

export const VIEWPORT = 260;
export const OUTPUT = 500;
export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;
export const JPEG_QUALITY = 0.92;

export type Crop = {
  // The picture's natural size.
  width: number;
  height: number;
  // Viewport pixels per picture pixel at zoom 1.
  base: number;
  zoom: number;
  // The picture's top-left corner in viewport pixels (0 or less).
  x: number;
  y: number;
};

export type Point = { x: number; y: number };

export const scaleOf = (c: Crop) => c.base * c.zoom;
const clampZoom = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function initialCrop(width: number, height: number): Crop {
  const base = VIEWPORT / Math.min(width, height);
  return { width, height, base, zoom: 1, x: (VIEWPORT - width * base) / 2, y: (VIEWPORT - height * base) / 2 };
}

export function clampOffset(c: Crop): Crop {
  const s = scaleOf(c);
  return { ...c, x: clamp(c.x, VIEWPORT - c.width * s, 0), y: clamp(c.y, VIEWPORT - c.height * s, 0) };
}

// Zooms to `zoom` keeping the picture point under `p` where it is.
export function zoomAround(c: Crop, zoom: number, p: Point): Crop {
  const z = clampZoom(zoom);
  const ratio = (c.base * z) / scaleOf(c);
  return clampOffset({ ...c, zoom: z, x: p.x - (p.x - c.x) * ratio, y: p.y - (p.y - c.y) * ratio });
}

export const wheelZoom = (c: Crop, deltaY: number, p: Point) => zoomAround(c, c.zoom * Math.exp(-0.002 * deltaY), p);

export const CENTRE: Point = { x: VIEWPORT / 2, y: VIEWPORT / 2 };

export type DragStart = { pointer: Point; x: number; y: number };

export const dragTo = (c: Crop, start: DragStart, pointer: Point) =>
  clampOffset({ ...c, x: start.x + pointer.x - start.pointer.x, y: start.y + pointer.y - start.pointer.y });

export type PinchStart = { distance: number; mid: Point; zoom: number; x: number; y: number };

// Two fingers: the zoom follows their distance, the picture scales around
// the midpoint where the pinch began.
export function pinchTo(c: Crop, start: PinchStart, distance: number): Crop {
  const z = clampZoom((start.zoom * distance) / start.distance);
  const ratio = z / start.zoom;
  return clampOffset({ ...c, zoom: z, x: start.mid.x - (start.mid.x - start.x) * ratio, y: start.mid.y - (start.mid.y - start.y) * ratio });
}

export const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);
export const midpoint = (a: Point, b: Point): Point => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });

// Where the whole picture is drawn on the exported square.
export function outputRect(c: Crop): { dx: number; dy: number; dw: number; dh: number } {
  const k = OUTPUT / VIEWPORT;
  const s = scaleOf(c);
  return { dx: c.x * k, dy: c.y * k, dw: c.width * s * k, dh: c.height * s * k };
}
