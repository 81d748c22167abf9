// Calls a command of the native side: one of the program's own, or a
// plugin's as "plugin:<name>|<command>". A plain object is sent as JSON; an
// ArrayBuffer, typed array or Blob as raw bytes (with `headers`, e.g.
// x-upload-token). Settles with the command's JSON result (an ArrayBuffer
// for a raw answer) or rejects with what the native side answered: the
// message text.

import { requireShellBridge, type InvokeOptions, type Payload } from "./bridge";

export type { InvokeOptions, Payload };

export async function invoke<T>(command: string, payload?: Payload, options?: InvokeOptions): Promise<T> {
  return (await requireShellBridge().invoke(command, payload, options)) as T;
}
