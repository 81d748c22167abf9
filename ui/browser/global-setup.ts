// Starts what every browser test talks to: the local backend (with its web
// site stand-in) and the export built against it.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { access } from "node:fs/promises";
import type { TestProject } from "vitest/node";
import { startBackend } from "../../backend/src/backend";
import { serveExport } from "./static-server";
import { BACKEND_PORT, EXPORT_DIR, JWT_SECRET, PAGE_PORT, SITE_DOMAIN, SITE_PORT } from "./local-site";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export default async function setup(project: TestProject) {
  const exportDir = path.join(ui, EXPORT_DIR);
  try {
    await access(path.join(exportDir, "index.html"));
  } catch {
    throw new Error(`No export against the local backend in ${exportDir}: run scripts/test-ui (or scripts/build-local-export).`);
  }
  const backend = await startBackend({
    test: true,
    port: BACKEND_PORT,
    jwtSecret: JWT_SECRET,
    site: { port: SITE_PORT, domain: SITE_DOMAIN },
  });
  const pages = await serveExport(exportDir, PAGE_PORT);
  project.provide("siteCaFile", backend.site?.caFile ?? "");
  return async () => {
    await new Promise<void>((resolve) => pages.close(() => resolve()));
    await backend.close();
  };
}

declare module "vitest" {
  export interface ProvidedContext {
    siteCaFile: string;
  }
}
