// The shell's bridge object, which the native shell injects into the
// application's own pages at document start (native/src/shell/page/bridge.js).
// The modules of this folder are the only page code that knows it.

export type ShellEvent<T> = {
  event: string;
  id: number;
  payload: T;
};

export type InvokeOptions = {
  headers?: Record<string, string>;
};

// A JSON value, or raw bytes.
export type Payload = unknown;

export type ShellBridge = {
  invoke(command: string, payload?: Payload, options?: InvokeOptions): Promise<unknown>;
  registerCallback(fn: (event: ShellEvent<unknown>) => void): number;
  unregisterCallback(id: number): void;
  // False when the window paints without accelerated compositing.
  compositing?: boolean;
};

const BRIDGE = "__SONVEX_IPC__";

export function shellBridge(): ShellBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return (window as unknown as Record<string, ShellBridge | undefined>)[BRIDGE];
}

export function hasShellBridge(): boolean {
  return shellBridge() !== undefined;
}

// Whether backdrop filters are drawn: not in a shell window that paints
// without compositing (the page cannot tell by itself: the engine still
// reports the property as supported there).
export function shellDrawsBackdropFilters(): boolean {
  return shellBridge()?.compositing !== false;
}

export function requireShellBridge(): ShellBridge {
  const bridge = shellBridge();
  if (!bridge) throw new Error("Not running in the Sonvex desktop app");
  return bridge;
}
