// A stand-in for an audio element in the player's tests: the properties
// and events that the engine uses, dispatched in the order real browsers
// dispatch them. The element's own events are queued as tasks, which
// settleMedia runs one at a time with the promise reactions between them,
// as the browser's event loop does; the test's playhead (loaded, at, end)
// dispatches at once.
//
// The order, recorded once in each browser with a listener on every media
// event of `new Audio()`, src set and then play() (Chromium 156, Debian's
// chromium through playwright-core; WebKitGTK 2.50.6 with GStreamer 1.22,
// a throw-away page in a WebKitGTK view under Xvfb):
//
//   playable WAV, both: play · waiting · loadstart · progress · suspend ·
//     durationchange · loadedmetadata · loadeddata · canplay · playing ·
//     play() resolves · canplaythrough · timeupdate
//   404, 502 or an aborted connection (and a 500, tried in Chromium):
//     Chromium:  play · waiting · loadstart · error · play() rejects
//     WebKitGTK: play · waiting · loadstart · play() rejects · error
//   a 200 whose body is no audio, both:
//     play · waiting · loadstart · progress · (suspend: Chromium) · error ·
//     play() rejects
//   Every failure: error.code 4 (MEDIA_ERR_SRC_NOT_SUPPORTED), the
//     rejection a NotSupportedError, `paused` stays false and no pause
//     event comes. A later play() rejects at once, with no event.
//   pause() while play() is pending, both: play · pause · play() rejects
//     (AbortError); the load goes on, and WebKitGTK then fires canplay.
//   A new src (or load()): a pending play() rejects at once (AbortError),
//     `paused` becomes true without a pause event, and the element's
//     queued events are dropped, so a pause() just before it is never
//     announced; then abort · emptied and the new load's events.
//   The end, both: pause · ended (after a timeupdate, as the HTML
//     standard has it).

export type Browser = "chromium" | "webkitgtk";

// How a source loads: it plays, its request fails (404, 502, aborted), or
// its body is no audio.
export type SourceKind = "playable" | "http-error" | "undecodable";

// What a play() call does apart from the source: "ok" follows the source;
// "NotAllowedError" is the autoplay rule's refusal (at once, no event);
// "AbortError" a play interrupted from outside the engine (the element
// stays paused and goes on loading).
export type PlayOutcome = "ok" | "NotAllowedError" | "AbortError";

const SRC_NOT_SUPPORTED = 4;

// The sources of one test and the browser whose order the elements follow.
export class MediaWorld {
  private kinds = new Map<string, SourceKind>();
  constructor(readonly browser: Browser = "chromium") {}
  fail(url: string, kind: Exclude<SourceKind, "playable">): void {
    this.kinds.set(url, kind);
  }
  mend(url: string): void {
    this.kinds.delete(url);
  }
  kindOf(url: string): SourceKind {
    return this.kinds.get(url) ?? "playable";
  }
}

const defaultWorld = new MediaWorld();

type Task = { owner: FakeMedia; run(): void };
const tasks: Task[] = [];

// Runs the queued media tasks, each followed by the promise reactions it
// caused, until none is left.
export async function settleMedia(): Promise<void> {
  for (let round = 0; round < 10_000; round++) {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    const next = tasks.shift();
    if (!next) return;
    next.run();
  }
  throw new Error("the media tasks never end");
}

// Forgets every queued task (between tests).
export function dropMediaTasks(): void {
  tasks.length = 0;
}

type Pending = { resolve(): void; reject(e: Error): void };

const domError = (name: string) => {
  const e = new Error(name);
  e.name = name;
  return e;
};

export class FakeMedia extends EventTarget {
  private attrs = new Map<string, string>();
  currentTimeValue = 0;
  duration = NaN;
  paused = true;
  ended = false;
  error: { code: number } | null = null;
  private mutedValue = false;
  private volumeValue = 1;
  playbackRate = 1;
  crossOrigin: string | null = null;
  // What the next play() calls do, first to last; "ok" once they run out.
  plays: PlayOutcome[] = [];
  playCalls = 0;
  // How far the current source has loaded: "metadata" is where Chromium
  // stops a load whose play() was paused before it could play.
  private phase: "idle" | "loading" | "metadata" | "ready" = "idle";
  private pending: Pending[] = [];

  constructor(private readonly world: MediaWorld = defaultWorld) {
    super();
  }

  // One task of the element's own: dropped when a new load starts.
  private task(run: () => void): void {
    tasks.push({ owner: this, run });
  }

  private fire(type: string): void {
    this.dispatchEvent(new Event(type));
  }

  private settle(outcome: "resolve" | Error): void {
    const waiting = this.pending;
    this.pending = [];
    for (const p of waiting) {
      if (outcome === "resolve") p.resolve();
      else p.reject(outcome);
    }
  }

  // The load algorithm of a new src or load(): queued events are dropped,
  // a pending play() rejects, and the element is paused without an event.
  private newLoad(): void {
    for (let i = tasks.length - 1; i >= 0; i--) if (tasks[i].owner === this) tasks.splice(i, 1);
    this.settle(domError("AbortError"));
    this.paused = true;
    this.ended = false;
    this.error = null;
    this.phase = "idle";
    this.duration = NaN;
    this.currentTimeValue = 0;
  }

  get src(): string {
    return this.attrs.get("src") ?? "";
  }
  set src(v: string) {
    this.attrs.set("src", v);
    this.newLoad();
  }
  getAttribute(name: string): string | null {
    return this.attrs.get(name) ?? null;
  }
  removeAttribute(name: string): void {
    this.attrs.delete(name);
  }
  load(): void {
    this.newLoad();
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
    if (outcome === "NotAllowedError") return Promise.reject(domError(outcome));
    if (outcome === "AbortError") {
      if (this.phase === "idle" && this.getAttribute("src")) {
        this.phase = "loading";
        this.task(() => this.loadSource(this.world.kindOf(this.src)));
      }
      return Promise.reject(domError(outcome));
    }
    if (this.error?.code === SRC_NOT_SUPPORTED) return Promise.reject(domError("NotSupportedError"));
    const promise = new Promise<void>((resolve, reject) => this.pending.push({ resolve, reject }));
    if (!this.paused) {
      if (this.phase === "ready") this.settle("resolve");
      return promise;
    }
    this.paused = false;
    const loads = this.phase === "idle" && !!this.getAttribute("src");
    if (loads) this.phase = "loading";
    const from = this.phase;
    this.task(() => {
      this.fire("play");
      this.fire("waiting");
      if (from === "ready") {
        this.fire("playing");
        this.settle("resolve");
      } else if (from === "metadata") this.task(() => this.becomeReady());
      else if (loads) this.loadSource(this.world.kindOf(this.src));
    });
    return promise;
  }

  private becomeReady(): void {
    this.phase = "ready";
    this.fire("canplay");
    if (this.paused) return;
    this.fire("playing");
    this.settle("resolve");
  }

  // Each step of a load is a task queued by the one before, as the answers
  // of the network come later than what the page does meanwhile.
  private loadSource(kind: SourceKind): void {
    const failed = () => {
      this.error = { code: SRC_NOT_SUPPORTED };
      this.fire("error");
    };
    const reject = () => this.settle(domError("NotSupportedError"));
    this.task(() => {
      this.fire("loadstart");
      if (kind === "playable") {
        this.task(() => {
          if (this.paused && this.world.browser === "chromium") this.phase = "metadata";
          else this.becomeReady();
        });
      } else if (kind === "http-error" && this.world.browser === "webkitgtk") {
        this.task(() => {
          reject();
          this.task(failed);
        });
      } else {
        this.task(() => {
          failed();
          reject();
        });
      }
    });
  }

  pause(): void {
    if (this.paused) return;
    this.paused = true;
    this.task(() => {
      this.fire("pause");
      this.settle(domError("AbortError"));
    });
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
    this.dispatchEvent(new Event("timeupdate"));
    this.ended = true;
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
    this.dispatchEvent(new Event("ended"));
  }
}
