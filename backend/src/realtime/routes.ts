// The realtime face, /realtime/v1/websocket.
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import type { Router } from "../http/router.js";
import type { Services } from "../services.js";

// Takes an upgrade request it serves (true) or leaves it (false).
export type UpgradeHandler = (req: IncomingMessage, socket: Duplex, head: Buffer) => boolean;

export function registerRealtime(_router: Router, _services: Services): UpgradeHandler {
  return () => false;
}
