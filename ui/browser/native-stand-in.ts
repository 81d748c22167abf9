// A stand-in for the desktop program's native side in Chromium: the shell's
// own bridge.js, injected at document start as the shell injects it, over
// an IPC address of the page's origin whose requests the test answers. The
// commands answer only what the program's command tests show for them
// (native/tests/commands/); the site's API, which the program fetches
// natively (the HTTP plugin), goes to the site stand-in. A command without
// an answer here fails with the dispatcher's own text for an unknown one.
import { readFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { fileURLToPath } from "node:url";
import { inject } from "vitest";
import type { BrowserContext, Route } from "playwright-core";
import { PAGE_ORIGIN, SITE_PORT } from "./local-site";

const BRIDGE = readFileSync(fileURLToPath(new URL("../../native/src/shell/page/bridge.js", import.meta.url)), "utf8");
const IPC = `${PAGE_ORIGIN}/__ipc/`;

export type Answer = unknown | Error;
export type Commands = Record<string, (args: Record<string, unknown>) => Answer | Promise<Answer>>;

type Fetched = { url: string; method: string; headers: [string, string][]; body: string | null };
type Head = { status: number; statusText: string; url: string; headers: [string, string][] };

// The site's answer to a request the page had the program make.
function siteFetch(f: Fetched): Promise<{ head: Head; body: Buffer }> {
  const url = new URL(f.url);
  const body = f.body ? Buffer.from(f.body, "base64") : null;
  return new Promise((resolve, reject) => {
    const r = httpsRequest(
      {
        host: "127.0.0.1",
        port: SITE_PORT,
        servername: url.hostname,
        path: url.pathname + url.search,
        method: f.method,
        headers: { ...Object.fromEntries(f.headers), host: url.host, ...(body ? { "content-length": String(body.length) } : {}) },
        ca: readFileSync(inject("siteCaFile")),
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => {
          const headers: [string, string][] = [];
          for (const [k, v] of Object.entries(res.headers)) if (v !== undefined) headers.push([k, Array.isArray(v) ? v.join(", ") : v]);
          resolve({ head: { status: res.statusCode ?? 502, statusText: res.statusMessage ?? "", url: f.url, headers }, body: Buffer.concat(chunks) });
        });
      },
    );
    r.on("error", reject);
    if (body) r.write(body);
    r.end();
  });
}

// The program as a fresh profile shows it, for the commands every page
// calls on its way: no key on this computer, no offline copies, no link it
// was started with, the event plugin's listeners.
function base(): Commands {
  let listener = 0;
  return {
    "plugin:event|listen": () => ++listener,
    "plugin:event|unlisten": () => null,
    keys_local_id: () => null,
    keys_public_key: () => null,
    downloads_list: () => [],
    debug_log: () => null,
    debug_selftest_stream: () => null,
    playback_clear: () => null,
    // Started without a link.
    "plugin:deep-link|get_current": () => null,
  };
}

// Every call, and the commands that had no answer here.
export type StandIn = { calls: { command: string; args: Record<string, unknown> }[]; unanswered: string[] };

// Puts the stand-in into every page of `context`, answering `commands` (and
// the base above where they do not say otherwise).
export async function nativeStandIn(context: BrowserContext, commands: Commands): Promise<StandIn> {
  const table: Commands = { ...base(), ...commands };
  const standIn: StandIn = { calls: [], unanswered: [] };
  const requests = new Map<number, { fetched: Fetched; body?: Buffer; read?: boolean }>();
  let rid = 0;
  const http: Commands = {
    "plugin:http|fetch": (a) => {
      requests.set(++rid, { fetched: a as unknown as Fetched });
      return rid;
    },
    "plugin:http|fetch_send": async (a) => {
      const r = requests.get(a.rid as number);
      if (!r) return new Error("invalid request id");
      const answer = await siteFetch(r.fetched);
      r.body = answer.body;
      return answer.head;
    },
    "plugin:http|fetch_read_body": (a) => {
      const r = requests.get(a.rid as number);
      if (!r?.body) return new Error("invalid request id");
      if (r.read) {
        requests.delete(a.rid as number);
        return new Uint8Array(0);
      }
      r.read = true;
      return r.body;
    },
    "plugin:http|fetch_cancel": (a) => (requests.delete(a.rid as number), null),
    "plugin:http|fetch_cancel_body": (a) => (requests.delete(a.rid as number), null),
  };
  await context.route(`${IPC}**`, async (route: Route) => {
    const req = route.request();
    const command = decodeURIComponent(new URL(req.url()).pathname.slice("/__ipc/".length));
    const type = req.headers()["content-type"] ?? "";
    const args = type.startsWith("application/json") ? (JSON.parse(req.postData() || "{}") as Record<string, unknown>) : {};
    standIn.calls.push({ command, args });
    const handler = table[command] ?? http[command];
    if (!handler && !standIn.unanswered.includes(command)) standIn.unanswered.push(command);
    let answer: Answer;
    try {
      answer = handler ? await handler(args) : new Error(`Command ${command} not found`);
    } catch (e) {
      answer = e instanceof Error ? e : new Error(String(e));
    }
    if (answer instanceof Error) {
      await route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify(answer.message) });
    } else if (answer instanceof Uint8Array) {
      await route.fulfill({ status: 200, contentType: "application/octet-stream", body: Buffer.from(answer) });
    } else {
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer ?? null) });
    }
  });
  await context.addInitScript(`(${BRIDGE})(${JSON.stringify({ origin: PAGE_ORIGIN, ipc: IPC, compositing: true })});`);
  return standIn;
}
