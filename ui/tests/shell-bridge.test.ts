// The page's half of the shell's IPC: the injected bridge (the shell's own
// bridge.js, evaluated as the shell injects it) under a fake native side
// that answers its requests as the shell's IPC scheme does, and the page
// modules on top of it.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const BRIDGE_SOURCE = readFileSync(
  fileURLToPath(new URL("../../native/src/shell/page/bridge.js", import.meta.url)),
  "utf8",
);
const ORIGIN = "http://localhost:3100";
const IPC = "svxipc://localhost/";

type Sent = { url: string; method: string; headers: Headers; body: unknown };
type Reply = { status?: number; type?: string; body: string | ArrayBuffer };

// What the fake native side answers for a command (after decoding the name).
let answer: (command: string, sent: Sent) => Reply;
let sent: Sent[];

function fakeFetch(url: string, init: RequestInit): Promise<Response> {
  const s: Sent = { url, method: String(init.method), headers: new Headers(init.headers), body: init.body };
  sent.push(s);
  const command = decodeURIComponent(url.slice(IPC.length));
  const r = answer(command, s);
  return Promise.resolve(
    new Response(r.body, { status: r.status ?? 200, headers: { "Content-Type": r.type ?? "application/json" } }),
  );
}

type FakeWindow = Record<string, unknown> & { location: { origin: string }; open?: unknown };

function inject(win: FakeWindow, origin = ORIGIN) {
  // As the shell does: "(" + bridge.js + ")(" + config + ");", with the
  // page's own globals.
  const run = new Function("window", "fetch", `(${BRIDGE_SOURCE})(${JSON.stringify({ origin, ipc: IPC })});`);
  run(win, fakeFetch);
}

let win: FakeWindow;

beforeEach(() => {
  sent = [];
  answer = () => ({ body: "null" });
  win = { location: { origin: ORIGIN } };
  vi.stubGlobal("window", win);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

function bridge() {
  return win.__SONVEX_IPC__ as {
    invoke(c: string, p?: unknown, o?: { headers?: Record<string, string> }): Promise<unknown>;
    registerCallback(fn: (e: unknown) => void): number;
    unregisterCallback(id: number): void;
    deliver(targets: [number, number][], event: string, payload: unknown): void;
  };
}

describe("the injected bridge", () => {
  it("exists only on pages at the application origin, and only once", () => {
    const foreign: FakeWindow = { location: { origin: "https://evil.example" } };
    inject(foreign);
    expect("__SONVEX_IPC__" in foreign).toBe(false);
    const opaque: FakeWindow = { location: { origin: "null" } };
    inject(opaque);
    expect("__SONVEX_IPC__" in opaque).toBe(false);

    inject(win);
    const first = win.__SONVEX_IPC__;
    expect(first).toBeDefined();
    inject(win);
    expect(win.__SONVEX_IPC__).toBe(first);
    // The page cannot swap it for something else.
    expect(() => {
      "use strict";
      win.__SONVEX_IPC__ = {};
    }).toThrow();
  });

  it("posts JSON arguments and raw bytes with the caller's headers", async () => {
    inject(win);
    answer = (command) => ({ body: JSON.stringify({ command }) });
    await expect(bridge().invoke("keys_local_id", { userId: "u" })).resolves.toEqual({ command: "keys_local_id" });
    await expect(bridge().invoke("plugin:event|listen", { event: "x", handler: 1 })).resolves.toEqual({
      command: "plugin:event|listen",
    });
    await bridge().invoke("upload_begin");
    await bridge().invoke("folder_sync_skip", null);
    const bytes = new Uint8Array([0, 1, 2, 255]);
    await bridge().invoke("upload_append", bytes, { headers: { "x-upload-token": "tok" } });

    const [json, plugin, none, nul, raw] = sent;
    expect(json.method).toBe("POST");
    expect(json.url).toBe(IPC + "keys_local_id");
    expect(json.headers.get("content-type")).toBe("application/json");
    expect(JSON.parse(json.body as string)).toEqual({ userId: "u" });
    expect(plugin.url).toBe(IPC + "plugin%3Aevent%7Clisten");
    expect(none.body).toBe("{}");
    expect(nul.body).toBe("null");
    expect(raw.headers.get("content-type")).toBe("application/octet-stream");
    expect(raw.headers.get("x-upload-token")).toBe("tok");
    expect(raw.body).toBe(bytes);
  });

  it("sends a Blob's bytes, never the Blob itself", async () => {
    inject(win);
    await bridge().invoke("upload_append", new Blob([new Uint8Array([9, 8, 7])]), {
      headers: { "x-upload-token": "t" },
    });
    const body = sent[0].body;
    expect(body).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(body as ArrayBuffer)]).toEqual([9, 8, 7]);
    expect(sent[0].headers.get("content-type")).toBe("application/octet-stream");
  });

  it("gives raw answers as an ArrayBuffer and rejects with the failure text", async () => {
    inject(win);
    answer = (command) =>
      command === "folder_sync_read"
        ? { type: "application/octet-stream", body: new Uint8Array([1, 2, 3]).buffer }
        : { status: 400, body: JSON.stringify("Command plugin:window|set_title not allowed by ACL") };
    const raw = await bridge().invoke("folder_sync_read", { path: "/m/a.mp3" });
    expect(raw).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(raw as ArrayBuffer)]).toEqual([1, 2, 3]);
    await expect(bridge().invoke("plugin:window|set_title", {})).rejects.toBe(
      "Command plugin:window|set_title not allowed by ACL",
    );
  });

  it("delivers events to the registered callbacks only", () => {
    inject(win);
    const got: unknown[] = [];
    const a = bridge().registerCallback((e) => got.push(["a", e]));
    const b = bridge().registerCallback(() => {
      throw new Error("a broken listener");
    });
    const c = bridge().registerCallback((e) => got.push(["c", e]));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge().deliver([[a, 11], [b, 12], [c, 13], [999, 14]], "upload-progress", { sent: 5 });
    bridge().unregisterCallback(a);
    bridge().deliver([[a, 11]], "upload-progress", { sent: 6 });
    expect(got).toEqual([
      ["a", { event: "upload-progress", id: 11, payload: { sent: 5 } }],
      ["c", { event: "upload-progress", id: 13, payload: { sent: 5 } }],
    ]);
    expect(error).toHaveBeenCalledTimes(1);
  });
});

describe("the page modules", () => {
  it("listen subscribes natively and unlisten ends it once", async () => {
    inject(win);
    answer = (command, s) => {
      const args = JSON.parse(s.body as string);
      if (command === "plugin:event|listen") return { body: JSON.stringify(40 + args.handler) };
      return { body: "null" };
    };
    const { listen } = await import("@/lib/shell/event");
    const payloads: unknown[] = [];
    const unlisten = await listen<{ url: string }>("deep-link://new-url", (e) => payloads.push(e.payload));
    const listenArgs = JSON.parse(sent[0].body as string);
    expect(listenArgs.event).toBe("deep-link://new-url");
    const eventId = 40 + listenArgs.handler;

    bridge().deliver([[listenArgs.handler, eventId]], "deep-link://new-url", ["sonvex://share/abc"]);
    expect(payloads).toEqual([["sonvex://share/abc"]]);

    await unlisten();
    await unlisten();
    expect(sent.map((s) => decodeURIComponent(s.url.slice(IPC.length)))).toEqual([
      "plugin:event|listen",
      "plugin:event|unlisten",
    ]);
    expect(JSON.parse(sent[1].body as string)).toEqual({ event: "deep-link://new-url", eventId });
    bridge().deliver([[listenArgs.handler, eventId]], "deep-link://new-url", ["late"]);
    expect(payloads).toHaveLength(1);
  });

  it("a refused listen leaves no callback behind", async () => {
    inject(win);
    answer = () => ({ status: 400, body: JSON.stringify("Command plugin:event|listen not allowed by ACL") });
    const { listen } = await import("@/lib/shell/event");
    const seen: unknown[] = [];
    await expect(listen("x", (e) => seen.push(e))).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    const handler = JSON.parse(sent[0].body as string).handler;
    bridge().deliver([[handler, 1]], "x", 1);
    expect(seen).toEqual([]);
  });

  it("invokeCommand raises failures as errors carrying the message", async () => {
    const { invokeCommand, isNativeShell } = await import("@/lib/native");
    expect(isNativeShell()).toBe(false);
    await expect(invokeCommand("keys_local_id", { userId: "u" })).rejects.toThrow(
      "Not running in the Sonvex desktop app",
    );
    inject(win);
    expect(isNativeShell()).toBe(true);
    answer = () => ({ status: 400, body: JSON.stringify("Invalid id") });
    const failure = await invokeCommand("keys_local_id", { userId: "u" }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("Invalid id");
    answer = () => ({ body: JSON.stringify({ key_id: "k", public_key: "p" }) });
    await expect(invokeCommand("keys_public_key", { userId: "u" })).resolves.toEqual({ key_id: "k", public_key: "p" });
  });

  it("openExternalUrl goes to the opener, else to window.open, and never fails", async () => {
    const open = vi.fn();
    win.open = open;
    inject(win);
    const { openExternalUrl } = await import("@/lib/native");
    await openExternalUrl("https://www.sonvex.invalid/help");
    expect(decodeURIComponent(sent[0].url.slice(IPC.length))).toBe("plugin:opener|open_url");
    expect(JSON.parse(sent[0].body as string)).toEqual({ url: "https://www.sonvex.invalid/help" });
    expect(open).not.toHaveBeenCalled();

    answer = () => ({ status: 400, body: JSON.stringify("Not allowed to open url x:y") });
    await expect(openExternalUrl("x:y")).resolves.toBeUndefined();
    expect(open).toHaveBeenCalledWith("x:y", "_blank", "noopener");
  });

  it("the application version", async () => {
    inject(win);
    answer = (command) => ({ body: JSON.stringify(command === "plugin:app|version" ? "0.1.8" : null) });
    const { getVersion } = await import("@/lib/shell/app");
    await expect(getVersion()).resolves.toBe("0.1.8");
  });
});
