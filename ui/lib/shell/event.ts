// Native events ("upload-progress", "download-progress", "folder-sync://…",
// "deep-link://new-url"). listen() resolves once the native side knows of
// the listener and gives back the function that ends it.

import { requireShellBridge, type ShellEvent } from "./bridge";
import { invoke } from "./core";

export type { ShellEvent };
export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const bridge = requireShellBridge();
  const callback = bridge.registerCallback(handler as EventCallback<unknown>);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: callback });
  } catch (error) {
    bridge.unregisterCallback(callback);
    throw error;
  }
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    bridge.unregisterCallback(callback);
    await invoke<null>("plugin:event|unlisten", { event, eventId });
  };
}
