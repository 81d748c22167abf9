// The updater plugin. check() answers the update on offer (a version newer
// than the running one) or null; downloadAndInstall() downloads its package,
// has its signature verified and puts it in place, reporting progress:
//   {event: "Started", data: {contentLength?}}
//   {event: "Progress", data: {chunkLength}}   (repeatedly)
//   {event: "Finished"}
// The program keeps running the old version until relaunch().

import { requireShellBridge } from "./bridge";
import { invoke } from "./core";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

type Offer = {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string;
  rawJson: Record<string, unknown>;
};

export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | undefined;
  readonly body: string;
  readonly rawJson: Record<string, unknown>;

  constructor(offer: Offer) {
    this.rid = offer.rid;
    this.currentVersion = offer.currentVersion;
    this.version = offer.version;
    this.date = offer.date ?? undefined;
    this.body = offer.body;
    this.rawJson = offer.rawJson;
  }

  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const bridge = requireShellBridge();
    const channel = bridge.registerCallback((e) => {
      const raw = e.payload as { event: string; data?: { contentLength?: number | null; chunkLength?: number } };
      if (!onEvent) return;
      if (raw.event === "Started") {
        const length = raw.data?.contentLength;
        onEvent({ event: "Started", data: length == null ? {} : { contentLength: length } });
      } else if (raw.event === "Progress") {
        onEvent({ event: "Progress", data: { chunkLength: raw.data?.chunkLength ?? 0 } });
      } else if (raw.event === "Finished") {
        onEvent({ event: "Finished" });
      }
    });
    try {
      await invoke<null>("plugin:updater|download_and_install", { rid: this.rid, onEvent: channel });
    } finally {
      bridge.unregisterCallback(channel);
    }
  }

  // Releases the offer held by the native side.
  async close(): Promise<void> {
    await invoke<null>("plugin:resources|close", { rid: this.rid });
  }
}

export async function check(): Promise<Update | null> {
  const offer = await invoke<Offer | null>("plugin:updater|check");
  return offer ? new Update(offer) : null;
}
