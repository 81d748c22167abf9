// A track's waveform: a short list of peak levels 0..255, computed from the
// decoded audio, or loaded from the web site's API where some device stored
// it before.

export const POINT_COUNT = 300;
export const MAX_POINTS = 1000;
export const DECODE_SAMPLE_RATE = 44100;

// A list of 1 to 1000 integers from 0 to 255; anything else is absent.
export function isValidPoints(value: unknown): value is number[] {
  return (
    Array.isArray(value) &&
    value.length >= 1 &&
    value.length <= MAX_POINTS &&
    value.every((v) => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 255)
  );
}

type Samples = ArrayLike<number>;

// The peaks of at most `count` buckets over one or two channels, scaled so
// that the loudest bucket reads 255.
export function peakPoints(first: Samples, second: Samples | null, count: number = POINT_COUNT): number[] {
  const L = first.length;
  if (L === 0) return [];
  const a = Math.min(count, L);
  const peaks = new Array<number>(a);
  let max = 0;
  for (let i = 0; i < a; i++) {
    // floor(i / a * L) in integers: exact where the product in floating
    // point could land just below a whole number.
    const start = Math.floor((i * L) / a);
    const end = Math.max(start + 1, Math.floor(((i + 1) * L) / a));
    let peak = 0;
    for (let j = start; j < end; j++) {
      const v = Math.abs(first[j]);
      if (v > peak) peak = v;
      if (second && j < second.length) {
        const w = Math.abs(second[j]);
        if (w > peak) peak = w;
      }
    }
    peaks[i] = peak;
    if (peak > max) max = peak;
  }
  const M = max === 0 ? 1 : max;
  return peaks.map((p) => Math.round((p / M) * 255));
}

type DecodingContext = { decodeAudioData(data: ArrayBuffer): Promise<AudioBuffer> };

// The points of encoded audio; throws when the bytes cannot be decoded.
export async function computePoints(
  bytes: ArrayBuffer,
  count: number = POINT_COUNT,
  makeContext: () => DecodingContext = () => new OfflineAudioContext(1, 1, DECODE_SAMPLE_RATE),
): Promise<number[]> {
  const audio = await makeContext().decodeAudioData(bytes);
  const first = audio.getChannelData(0);
  const second = audio.numberOfChannels > 1 ? audio.getChannelData(1) : null;
  return peakPoints(first, second, count);
}

const resource = (trackId: string) => `/api/tracks/${encodeURIComponent(trackId)}/waveform`;

// The stored points of a track, or null.
export async function loadPoints(trackId: string, signal?: AbortSignal): Promise<number[] | null> {
  try {
    const r = await fetch(resource(trackId), { signal });
    if (!r.ok) return null;
    const body = (await r.json()) as { points?: unknown } | null;
    return isValidPoints(body?.points) ? body.points : null;
  } catch {
    return null;
  }
}

export async function storePoints(trackId: string, points: number[]): Promise<void> {
  if (!isValidPoints(points)) return;
  try {
    await fetch(resource(trackId), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ points }),
    });
  } catch {
    // The next device computes them again.
  }
}
