import { describe, expect, it } from "vitest";
import { PlayerEngine } from "./engine";
import { EqualizerGraph, gainsFor, readCrossfade, readCustomBands, readPreset } from "./equalizer";
import { FakeMedia } from "./fake-media";

const store = (entries: Record<string, string>) => ({
  getItem: (k: string) => entries[k] ?? null,
  setItem: (k: string, v: string) => void (entries[k] = v),
});

describe("the stored settings", () => {
  it.each([
    ["missing", undefined, "flat"],
    ["a preset of the table", "vocal", "vocal"],
    ["custom", "custom", "custom"],
    ["a key not in the table", "loudness", "flat"],
    ["an inherited name", "constructor", "flat"],
  ])("preset %s reads %s", (_what, stored, want) => {
    expect(readPreset(store(stored === undefined ? {} : { "sonvex-eq-preset": stored }))).toBe(want);
  });

  it.each([
    ["five numbers", "[1,2,3,4,5]", [1, 2, 3, 4, 5]],
    ["four numbers", "[1,2,3,4]", [0, 0, 0, 0, 0]],
    ["text", '"loud"', [0, 0, 0, 0, 0]],
    ["not JSON", "[1,2", [0, 0, 0, 0, 0]],
    ["a number as text inside", '[1,2,3,4,"5"]', [0, 0, 0, 0, 0]],
    ["out of range", "[20,-30,0,12,-12]", [12, -12, 0, 12, -12]],
  ])("custom gains stored as %s", (_what, stored, want) => {
    expect(readCustomBands(store({ "sonvex-eq-custom": stored }))).toEqual(want);
  });

  it("crossfade: the number stored, missing is off", () => {
    expect(readCrossfade(store({}))).toBe(0);
    expect(readCrossfade(store({ "sonvex-crossfade": "6" }))).toBe(6);
    expect(readCrossfade(store({ "sonvex-crossfade": "soon" }))).toBe(0);
  });

  it("gains in force: the preset's, or the custom ones", () => {
    expect(gainsFor("bass-boost", [9, 9, 9, 9, 9])).toEqual([6, 4, 0, -1, -1]);
    expect(gainsFor("electronic", [])).toEqual([5, 2, -2, 1, 4]);
    expect(gainsFor("custom", [1, 2, 3, 4, 5])).toEqual([1, 2, 3, 4, 5]);
  });
});

// A Web Audio context that records its nodes and their connections.
class FakeNode {
  outputs: FakeNode[] = [];
  constructor(
    readonly kind: string,
    readonly extra: Record<string, unknown> = {},
  ) {}
  gain = { value: 1 };
  frequency = { value: 350 };
  Q = { value: 1 };
  type = "lowpass";
  connect(n: FakeNode) {
    this.outputs.push(n);
    return n;
  }
  disconnect() {
    this.outputs = [];
  }
}

class FakeContext {
  state = "suspended";
  destination = new FakeNode("destination");
  nodes: FakeNode[] = [];
  private make(kind: string, extra?: Record<string, unknown>) {
    const n = new FakeNode(kind, extra);
    this.nodes.push(n);
    return n;
  }
  createGain() {
    return this.make("gain");
  }
  createBiquadFilter() {
    return this.make("biquad");
  }
  createMediaElementSource(el: unknown) {
    return this.make("source", { el });
  }
  async resume() {
    this.state = "running";
  }
}

// The chain from a node to the destination, by kind.
function chain(from: FakeNode): string[] {
  const out: string[] = [];
  let n: FakeNode | undefined = from;
  while (n) {
    out.push(n.kind === "biquad" ? `biquad ${n.frequency.value}` : n.kind);
    n = n.outputs[0];
  }
  return out;
}

function player() {
  const contexts: FakeContext[] = [];
  const graph = new EqualizerGraph(() => {
    const c = new FakeContext();
    contexts.push(c);
    return c as unknown as AudioContext;
  });
  const els: FakeMedia[] = [];
  const engine = new PlayerEngine({
    createElement: () => {
      const el = new FakeMedia();
      els.push(el);
      return el as unknown as HTMLMediaElement;
    },
    graph,
    resolveUrl: async (id) => `http://127.0.0.1/s/${id}`,
    storage: () => store({}),
    now: () => 0,
    random: Math.random,
    recordPlayEvent: () => {},
    clearPlaybackSessions: () => {},
  });
  return { engine, graph, contexts, els };
}

const track = { id: "a", title: "A", artist: null, storage_path: "u/a.mp3", encryption_version: null, web_storage_path: null, format: "mp3", duration: 60, cover_art_url: null };

describe("the graph", () => {
  it("is not built while every gain is 0", async () => {
    const p = player();
    p.engine.setVolume(0.6);
    await p.engine.playTracks([track], 0);
    p.engine.setEQ("flat");
    expect(p.contexts).toEqual([]);
    expect(p.els[0].volume).toBe(0.6);
  });

  it("Bass Boost during playback routes both elements through the five filters; the output carries the volume", async () => {
    const p = player();
    p.engine.setVolume(0.6);
    p.engine.playTracks([track], 0);
    await Promise.resolve();
    p.engine.setEQ("bass-boost");
    expect(p.contexts).toHaveLength(1);
    const ctx = p.contexts[0];
    const sources = ctx.nodes.filter((n) => n.kind === "source");
    expect(sources.map((s) => s.extra.el)).toEqual([p.els[0], p.els[1]]);
    expect(p.els.map((e) => e.volume)).toEqual([1, 1]);
    expect(chain(sources[0])).toEqual(["source", "gain", "gain", "biquad 60", "biquad 250", "biquad 1000", "biquad 4000", "biquad 12000", "gain", "destination"]);
    const filters = ctx.nodes.filter((n) => n.kind === "biquad");
    expect(filters.map((f) => [f.type, f.Q.value, f.gain.value])).toEqual([
      ["peaking", 1.4, 6],
      ["peaking", 1.4, 4],
      ["peaking", 1.4, 0],
      ["peaking", 1.4, -1],
      ["peaking", 1.4, -1],
    ]);
    const output = chain(sources[0]).length - 2;
    const outputNode = (() => {
      let n: FakeNode = sources[0];
      for (let i = 0; i < output; i++) n = n.outputs[0];
      return n;
    })();
    expect(outputNode.gain.value).toBe(0.6);
    expect(ctx.state).toBe("running");

    // Muted: silence whatever the volume; Flat again: bypass, still routed.
    p.engine.toggleMute();
    expect(outputNode.gain.value).toBe(0);
    p.engine.toggleMute();
    expect(outputNode.gain.value).toBe(0.6);
    p.engine.setEQ("flat");
    expect(chain(sources[1])).toEqual(["source", "gain", "gain", "gain", "destination"]);
    expect(p.graph.isConnected()).toBe(true);
  });

  it("custom gains are kept and selected", () => {
    const p = player();
    p.engine.setCustomEQ([3, 0, 0, 0, 99]);
    expect(p.engine.getState()).toMatchObject({ eqPreset: "custom", customBands: [3, 0, 0, 0, 12] });
    expect(p.contexts).toHaveLength(1);
  });

  it("a web view that refuses audio leaves the elements playing on their own volume", async () => {
    const graph = new EqualizerGraph(() => {
      throw new Error("no audio");
    });
    const el = new FakeMedia() as unknown as HTMLMediaElement;
    graph.startResume(el, [6, 4, 0, -1, -1]);
    expect(graph.isConnected()).toBe(false);
    expect(graph.setFade(el, 0.3)).toBe(false);
  });
});
