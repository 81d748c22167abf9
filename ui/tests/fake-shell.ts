// A fake native side for the page modules: the shell's own bridge.js,
// evaluated as the shell injects it, over a fetch that answers its IPC
// requests the way the shell's IPC scheme does (JSON, raw bytes, or a 400
// carrying the failure text).
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const BRIDGE_SOURCE = readFileSync(
  fileURLToPath(new URL("../../native/src/shell/page/bridge.js", import.meta.url)),
  "utf8",
);
export const ORIGIN = "svxapp://localhost";
export const IPC = "svxipc://localhost/";

export type Call = { command: string; args: Record<string, unknown> };
export type Reply = { status?: number; type?: string; body: string | ArrayBuffer };

export type FakeShell = {
  win: Record<string, unknown>;
  calls: Call[];
  answer: (command: string, args: Record<string, unknown>) => Reply | Promise<Reply>;
  deliver(handler: number, payload: unknown): void;
};

export const json = (value: unknown): Reply => ({ body: JSON.stringify(value) });
export const failure = (message: string): Reply => ({ status: 400, body: JSON.stringify(message) });
export const bytes = (data: Uint8Array): Reply => ({
  type: "application/octet-stream",
  body: data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) as ArrayBuffer,
});

export function fakeShell(): FakeShell {
  const win: Record<string, unknown> = { location: { origin: ORIGIN } };
  const shell: FakeShell = {
    win,
    calls: [],
    answer: () => json(null),
    deliver(handler, payload) {
      (win.__SONVEX_IPC__ as { deliver(t: [number, number][], e: string, p: unknown): void }).deliver(
        [[handler, 0]],
        "channel",
        payload,
      );
    },
  };
  const fakeFetch = async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.slice(IPC.length));
    const args = JSON.parse(init.body as string) as Record<string, unknown>;
    shell.calls.push({ command, args });
    const r = await shell.answer(command, args);
    return new Response(r.body, { status: r.status ?? 200, headers: { "Content-Type": r.type ?? "application/json" } });
  };
  const run = new Function("window", "fetch", `(${BRIDGE_SOURCE})(${JSON.stringify({ origin: ORIGIN, ipc: IPC })});`);
  run(win, fakeFetch);
  return shell;
}
