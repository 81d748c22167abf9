// The migrated template, built once per schema and kept on disk, so that
// every test and every fresh data directory starts from a copy of it.
import { mkdir, readFile, rename, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildTemplate, schemaDigest } from "./schema.js";

const cacheDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../node_modules/.cache/sonvex-backend");

export async function loadTemplate(): Promise<Blob> {
  const digest = await schemaDigest();
  const file = path.join(cacheDir, `template-${digest.slice(0, 16)}.tar`);
  try {
    return new Blob([await readFile(file)]);
  } catch {
    // not built yet for this schema
  }
  const dump = await buildTemplate();
  await mkdir(cacheDir, { recursive: true });
  const tmp = `${file}.${process.pid}.tmp`;
  await writeFile(tmp, Buffer.from(await dump.arrayBuffer()));
  await rename(tmp, file);
  return dump;
}
