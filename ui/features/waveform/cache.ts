// The waveforms drawn in this page's life: at most 30, the first stored
// going first.

export const CACHE_LIMIT = 30;

const cache = new Map<string, Float32Array>();

// The track id, or without one the audio URL up to its query.
export function waveformKey(trackId: string | null | undefined, url: string): string {
  if (trackId) return trackId;
  const q = url.indexOf("?");
  return q < 0 ? url : url.slice(0, q);
}

export function cachedWaveform(key: string): Float32Array | undefined {
  return cache.get(key);
}

// The drawable form: each point over 255.
export function storeWaveform(key: string, points: number[]): Float32Array {
  const values = Float32Array.from(points, (p) => p / 255);
  if (!cache.has(key) && cache.size >= CACHE_LIMIT) {
    const first = cache.keys().next().value;
    if (first !== undefined) cache.delete(first);
  }
  cache.set(key, values);
  return values;
}

// Forgotten on sign-out, with the rest of that user's listening.
export function clearWaveforms(): void {
  cache.clear();
}
