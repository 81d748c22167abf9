// Builds the database: the platform's bootstrap files, then the project's
// migrations in name order, each applied once, then realtime capture on the
// tables of the publication supabase_realtime.
import { readdir, readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { createHash } from "node:crypto";
import { PGlite } from "@electric-sql/pglite";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BOOTSTRAP_DIR = path.join(root, "bootstrap");
export const MIGRATIONS_DIR = path.join(root, "migrations");

async function sqlFiles(dir: string): Promise<{ name: string; text: string }[]> {
  // A directory that does not exist (no migrations yet) holds no files.
  const all = await readdir(dir).catch((e: NodeJS.ErrnoException) => {
    if (e.code === "ENOENT") return [] as string[];
    throw e;
  });
  const names = all.filter((n) => n.endsWith(".sql")).sort();
  return Promise.all(names.map(async (name) => ({ name, text: await readFile(path.join(dir, name), "utf8") })));
}

// A digest of every file the schema is built from, so that a cached
// template is used only while none of them changed.
export async function schemaDigest(): Promise<string> {
  const h = createHash("sha256");
  for (const dir of [BOOTSTRAP_DIR, MIGRATIONS_DIR]) {
    for (const f of await sqlFiles(dir)) h.update(`${dir}/${f.name}\0${f.text}\0`);
  }
  return h.digest("hex");
}

export async function applyBootstrap(pg: PGlite): Promise<void> {
  for (const f of await sqlFiles(BOOTSTRAP_DIR)) {
    try {
      await pg.exec(f.text);
    } catch (e) {
      throw new Error(`bootstrap ${f.name}: ${(e as Error).message}`);
    }
  }
  await pg.exec(`
    create schema if not exists local_backend;
    create table if not exists local_backend.applied_migrations (
      name text primary key,
      applied_at timestamptz not null default now()
    );`);
}

// Applies the migrations not applied yet; answers their names.
export async function applyMigrations(pg: PGlite): Promise<string[]> {
  const done = new Set(
    (await pg.query<{ name: string }>(`select name from local_backend.applied_migrations`)).rows.map((r) => r.name),
  );
  const applied: string[] = [];
  for (const f of await sqlFiles(MIGRATIONS_DIR)) {
    if (done.has(f.name)) continue;
    try {
      await pg.transaction(async (tx) => {
        await tx.exec(f.text);
        await tx.query(`insert into local_backend.applied_migrations (name) values ($1)`, [f.name]);
      });
    } catch (e) {
      throw new Error(`migration ${f.name}: ${(e as Error).message}`);
    }
    applied.push(f.name);
  }
  await attachCapture(pg);
  return applied;
}

// One capture trigger per published table.
async function attachCapture(pg: PGlite): Promise<void> {
  const tables = await pg.query<{ schemaname: string; tablename: string }>(
    `select schemaname, tablename from pg_publication_tables where pubname = 'supabase_realtime'`,
  );
  for (const t of tables.rows) {
    const name = `${quoteIdent(t.schemaname)}.${quoteIdent(t.tablename)}`;
    await pg.exec(`
      drop trigger if exists zz_realtime_capture on ${name};
      create trigger zz_realtime_capture after insert or update or delete on ${name}
        for each row execute function realtime.capture();`);
  }
}

export function quoteIdent(name: string): string {
  return `"${name.replaceAll('"', '""')}"`;
}

// A fresh database with the whole schema, dumped so that tests and new
// data directories start from a copy instead of migrating again.
export async function buildTemplate(): Promise<Blob> {
  const pg = new PGlite();
  await pg.waitReady;
  await applyBootstrap(pg);
  await applyMigrations(pg);
  const dump = await pg.dumpDataDir("none");
  await pg.close();
  return dump;
}
