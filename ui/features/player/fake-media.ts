// A stand-in for an audio element in the engine's tests: its properties
// and events as the engine uses them, the playhead moved by the test.

export type PlayOutcome = "ok" | "NotAllowedError" | "NotSupportedError";

export class FakeMedia extends EventTarget {
  private attrs = new Map<string, string>();
  currentTimeValue = 0;
  duration = NaN;
  paused = true;
  ended = false;
  private mutedValue = false;
  private volumeValue = 1;
  playbackRate = 1;
  crossOrigin: string | null = null;
  // What the next play() calls do, first to last; "ok" once they run out.
  plays: PlayOutcome[] = [];
  playCalls = 0;

  get src(): string {
    return this.attrs.get("src") ?? "";
  }
  set src(v: string) {
    this.attrs.set("src", v);
    this.currentTimeValue = 0;
    this.ended = false;
    this.duration = NaN;
  }
  getAttribute(name: string): string | null {
    return this.attrs.get(name) ?? null;
  }
  removeAttribute(name: string): void {
    this.attrs.delete(name);
  }
  load(): void {
    this.duration = NaN;
    this.currentTimeValue = 0;
  }

  get currentTime(): number {
    return this.currentTimeValue;
  }
  set currentTime(t: number) {
    this.currentTimeValue = t;
    this.ended = false;
  }

  get muted(): boolean {
    return this.mutedValue;
  }
  set muted(v: boolean) {
    if (v === this.mutedValue) return;
    this.mutedValue = v;
    this.dispatchEvent(new Event("volumechange"));
  }
  get volume(): number {
    return this.volumeValue;
  }
  set volume(v: number) {
    if (v < 0 || v > 1) throw new RangeError("volume out of range");
    if (v === this.volumeValue) return;
    this.volumeValue = v;
    this.dispatchEvent(new Event("volumechange"));
  }

  play(): Promise<void> {
    this.playCalls++;
    const outcome = this.plays.shift() ?? "ok";
    if (outcome !== "ok") {
      const e = new Error(outcome);
      e.name = outcome;
      return Promise.reject(e);
    }
    if (this.paused) {
      this.paused = false;
      this.dispatchEvent(new Event("play"));
    }
    return Promise.resolve();
  }
  pause(): void {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
  }

  // The test's playhead: the element reports its length, then a position.
  loaded(duration: number): void {
    this.duration = duration;
    this.dispatchEvent(new Event("durationchange"));
  }
  at(t: number): void {
    this.currentTimeValue = t;
    this.dispatchEvent(new Event("timeupdate"));
  }
  end(): void {
    this.currentTimeValue = this.duration;
    this.ended = true;
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
    this.dispatchEvent(new Event("ended"));
  }
}
