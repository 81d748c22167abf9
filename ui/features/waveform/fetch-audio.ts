// Reads a playing URL whole for the waveform, up to a bound: a longer
// answer is never decoded (its waveform is the stored one, or the player
// shows a plain seek bar).

// The same bound as the upload page's waveforms.
export const DECODE_LIMIT_BYTES = 157_286_400;

export class AudioTooLargeError extends Error {
  constructor() {
    super("audio too large for a waveform");
  }
}

export async function fetchAudioBytes(url: string, signal: AbortSignal, limit: number = DECODE_LIMIT_BYTES): Promise<ArrayBuffer> {
  const r = await fetch(url, { signal });
  if (!r.ok) throw new Error("fetch failed");
  const announced = Number(r.headers.get("Content-Length"));
  if (Number.isFinite(announced) && announced > limit) {
    await r.body?.cancel().catch(() => {});
    throw new AudioTooLargeError();
  }
  if (!r.body) return await r.arrayBuffer();
  const reader = r.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => {});
      throw new AudioTooLargeError();
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out.buffer;
}
