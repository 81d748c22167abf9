// The product web site's API stand-in: /api/ over TLS on loopback.
import type { Services } from "../services.js";

export interface RunningSite {
  url: string;
  caFile: string;
  close(): Promise<void>;
}

export async function startSite(_services: Services, _opts: { host: string; port: number }): Promise<RunningSite | undefined> {
  return undefined;
}
