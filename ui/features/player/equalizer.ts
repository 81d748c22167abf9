// The five-band equaliser that the player's two audio elements pass through,
// each with its own fade gain, then the player's output level. The graph is
// built only once some gain is not 0; until then the elements play straight
// to the output and the page needs no audio context.

export const BANDS = [
  { frequency: 60, label: "60" },
  { frequency: 250, label: "250" },
  { frequency: 1000, label: "1k" },
  { frequency: 4000, label: "4k" },
  { frequency: 12000, label: "12k" },
] as const;

export const BAND_Q = 1.4;
export const MAX_GAIN_DB = 12;

export type Gains = number[];

export const EQ_PRESETS: Record<string, { label: string; gains: Gains }> = {
  flat: { label: "Flat", gains: [0, 0, 0, 0, 0] },
  "bass-boost": { label: "Bass Boost", gains: [6, 4, 0, -1, -1] },
  "treble-boost": { label: "Treble Boost", gains: [-1, 0, 0, 4, 6] },
  vocal: { label: "Vocal", gains: [-2, 0, 4, 3, 0] },
  electronic: { label: "Electronic", gains: [5, 2, -2, 1, 4] },
};

export const CUSTOM_PRESET = "custom";

const PRESET_KEY = "sonvex-eq-preset";
const CUSTOM_KEY = "sonvex-eq-custom";
const CROSSFADE_KEY = "sonvex-crossfade";

type StorageLike = Pick<Storage, "getItem" | "setItem">;

export function readPreset(storage: StorageLike | null): string {
  const v = storage?.getItem(PRESET_KEY) ?? null;
  return v !== null && (v === CUSTOM_PRESET || Object.hasOwn(EQ_PRESETS, v)) ? v : "flat";
}

export function storePreset(storage: StorageLike | null, key: string): void {
  storage?.setItem(PRESET_KEY, key);
}

const clampGain = (g: number) => Math.min(MAX_GAIN_DB, Math.max(-MAX_GAIN_DB, g));

export function readCustomBands(storage: StorageLike | null): Gains {
  try {
    const v: unknown = JSON.parse(storage?.getItem(CUSTOM_KEY) ?? "null");
    if (Array.isArray(v) && v.length === 5 && v.every((g) => typeof g === "number" && Number.isFinite(g))) {
      return (v as number[]).map(clampGain);
    }
  } catch {
    // Unreadable: the flat gains.
  }
  return [0, 0, 0, 0, 0];
}

export function storeCustomBands(storage: StorageLike | null, gains: Gains): void {
  try {
    storage?.setItem(CUSTOM_KEY, JSON.stringify(gains));
  } catch {
    // Kept for this page's life only.
  }
}

// The crossfade length in seconds; missing (or not a number) is off.
export function readCrossfade(storage: StorageLike | null): number {
  const raw = storage?.getItem(CROSSFADE_KEY);
  if (raw === null || raw === undefined) return 0;
  const n = Number(raw);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function storeCrossfade(storage: StorageLike | null, seconds: number): void {
  storage?.setItem(CROSSFADE_KEY, String(seconds));
}

// The gains in force for a preset key.
export function gainsFor(key: string, custom: Gains): Gains {
  if (key === CUSTOM_PRESET) return [...custom];
  return [...(EQ_PRESETS[key] ?? EQ_PRESETS.flat).gains];
}

const allZero = (gains: Gains) => gains.every((g) => !g);

export class EqualizerGraph {
  private ctx: AudioContext | null = null;
  private fades = new Map<HTMLMediaElement, GainNode>();
  private input: GainNode | null = null;
  private filters: BiquadFilterNode[] = [];
  private gains: Gains = [0, 0, 0, 0, 0];
  private output: GainNode | null = null;
  private silent = false;
  private volume = 1;
  private connected = false;
  private pendingResume: Promise<void> | null = null;

  constructor(private readonly createContext: () => AudioContext = () => new AudioContext()) {}

  outputLevel(): number {
    return this.silent ? 0 : this.volume;
  }

  isConnected(): boolean {
    return this.connected;
  }

  isRouted(el: HTMLMediaElement): boolean {
    return this.fades.has(el);
  }

  // The audio context, for tests and the settings page; null until built.
  context(): AudioContext | null {
    return this.ctx;
  }

  startResume(el: HTMLMediaElement, gains: Gains): void {
    if (allZero(gains) && !this.connected) return;
    if (!this.ctx) {
      try {
        this.ctx = this.createContext();
      } catch {
        return;
      }
    }
    const ctx = this.ctx;
    if (!this.connected) {
      try {
        this.input = ctx.createGain();
        this.filters = BANDS.map((band) => {
          const f = ctx.createBiquadFilter();
          f.type = "peaking";
          f.frequency.value = band.frequency;
          f.Q.value = BAND_Q;
          f.gain.value = 0;
          return f;
        });
        this.output = ctx.createGain();
        this.output.gain.value = this.outputLevel();
        this.output.connect(ctx.destination);
        this.connected = true;
        this.applyBands(gains);
      } catch {
        return;
      }
    }
    this.attach(el);
    if (ctx.state === "suspended") this.pendingResume = ctx.resume().catch(() => {});
  }

  attach(el: HTMLMediaElement): void {
    if (!this.connected || !this.ctx || !this.input || this.fades.has(el)) return;
    try {
      const source = this.ctx.createMediaElementSource(el);
      const fade = this.ctx.createGain();
      source.connect(fade);
      fade.connect(this.input);
      this.fades.set(el, fade);
      el.volume = 1;
    } catch {
      // The element keeps playing straight to the output.
    }
  }

  setFade(el: HTMLMediaElement, value: number): boolean {
    const fade = this.fades.get(el);
    if (!fade) return false;
    fade.gain.value = Math.min(1, Math.max(0, value));
    return true;
  }

  async waitReady(): Promise<void> {
    const pending = this.pendingResume;
    this.pendingResume = null;
    if (pending) await pending;
    if (this.connected && this.ctx && this.ctx.state === "suspended") {
      try {
        await this.ctx.resume();
      } catch {
        // Played without the graph's output then; nothing more to do.
      }
    }
  }

  applyBands(gains: Gains): void {
    this.gains = [...gains];
    this.filters.forEach((f, i) => (f.gain.value = gains[i] ?? 0));
    this.applyRouting();
  }

  applyRouting(): void {
    if (!this.input || !this.output) return;
    for (const node of [this.input, ...this.filters]) {
      try {
        node.disconnect();
      } catch {
        // Not connected yet.
      }
    }
    if (allZero(this.gains)) {
      this.input.connect(this.output);
      return;
    }
    let last: AudioNode = this.input;
    for (const f of this.filters) {
      last.connect(f);
      last = f;
    }
    last.connect(this.output);
  }

  resume(): void {
    if (this.ctx && this.ctx.state === "suspended") this.ctx.resume().catch(() => {});
  }

  setSilent(flag: boolean): void {
    this.silent = flag;
    if (this.output) this.output.gain.value = this.outputLevel();
  }

  setVolume(value: number): void {
    this.volume = Math.min(1, Math.max(0, value));
    if (this.output) this.output.gain.value = this.outputLevel();
  }

  // The five filters in band order, for tests and the settings page.
  filterNodes(): readonly BiquadFilterNode[] {
    return this.filters;
  }
}
