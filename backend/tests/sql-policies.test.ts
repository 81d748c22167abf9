// The schema's access rules checked in SQL alone (tests/sql/*.sql): each
// file's prelude and then one of its cases ("-- case: <name>"), in a
// transaction that is rolled back, so that the cases do not see each other.
// They run on the migrated template in PGlite, and, when
// SONVEX_TEST_POSTGRES names a PostgreSQL server that has the bootstrap and
// the migrations applied (scripts/test-backend starts one), there through
// psql as well, so that the schema is checked on the server a hosted
// project runs.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, it } from "vitest";
import { PGlite } from "@electric-sql/pglite";
import { loadTemplate } from "../src/db/template.js";

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), "sql");
const server = process.env.SONVEX_TEST_POSTGRES;

export interface SqlCase {
  name: string;
  text: string;
}

// The cases of one file, each with the prelude before it.
export function casesOf(text: string): SqlCase[] {
  const parts = text.split(/^-- case: (.+)$/m);
  const prelude = parts[0];
  const cases: SqlCase[] = [];
  for (let i = 1; i < parts.length; i += 2) cases.push({ name: parts[i].trim(), text: `${prelude}\n${parts[i + 1]}` });
  return cases;
}

const wrapped = (c: SqlCase) => `begin;\n${c.text}\nrollback;\n`;

function psql(url: string, text: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const p = spawn("psql", ["-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", url, "-f", "-"], { stdio: ["pipe", "ignore", "pipe"] });
    let err = "";
    p.stderr.on("data", (d: Buffer) => (err += d.toString("utf8")));
    p.on("error", reject);
    p.on("close", (code) => (code === 0 ? resolve() : reject(new Error(err.trim() || `psql exited with ${code}`))));
    p.stdin.end(text);
  });
}

const files = readdirSync(dir).filter((f) => f.endsWith(".sql")).sort();

for (const file of files) {
  const cases = casesOf(readFileSync(path.join(dir, file), "utf8"));

  describe(`${file} on PGlite`, () => {
    let pg: PGlite;
    beforeAll(async () => {
      pg = new PGlite({ loadDataDir: await loadTemplate() });
      await pg.waitReady;
    });
    afterAll(async () => {
      await pg?.close();
    });
    for (const c of cases) {
      it(c.name, async () => {
        try {
          await pg.exec(wrapped(c));
        } catch (e) {
          await pg.exec("rollback");
          throw e;
        }
      });
    }
  });

  describe.runIf(server)(`${file} on PostgreSQL`, () => {
    for (const c of cases) it(c.name, () => psql(server!, wrapped(c)));
  });
}
