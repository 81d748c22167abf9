// The backend's PostgreSQL (PGlite, in-process). Every request of a client
// runs in one transaction under the caller's role and claims, as the hosted
// service runs it; the backend's own bookkeeping runs as the owner.
//
// PGlite is one connection, so transactions run one at a time, in the order
// they were asked for. Row changes captured for realtime (realtime.changes)
// are taken out after each commit and handed to the change listeners in
// commit order, outside the lock, so that a listener may query again.
import { PGlite, type Transaction } from "@electric-sql/pglite";
import type { JwtClaims } from "../jwt.js";

export type ApiRole = "anon" | "authenticated" | "service_role";
export const API_ROLES: readonly ApiRole[] = ["anon", "authenticated", "service_role"];

export type Tx = Transaction;

export interface Change {
  id: number;
  schema: string;
  table: string;
  type: "INSERT" | "UPDATE" | "DELETE";
  record: Record<string, unknown> | null;
  oldRecord: Record<string, unknown> | null;
  committedAt: string;
}

export type ChangeListener = (changes: Change[]) => void | Promise<void>;

export class Database {
  private lock: Promise<unknown> = Promise.resolve();
  private delivery: Promise<unknown> = Promise.resolve();
  private listeners = new Set<ChangeListener>();

  private constructor(readonly pg: PGlite) {}

  // A database from a dump of the migrated template (tests, and a fresh data
  // directory), or an existing data directory.
  static async open(options: { loadDataDir?: Blob; dataDir?: string }): Promise<Database> {
    const pg = new PGlite({ dataDir: options.dataDir, loadDataDir: options.loadDataDir });
    await pg.waitReady;
    return new Database(pg);
  }

  static wrap(pg: PGlite): Database {
    return new Database(pg);
  }

  // Runs `fn` in a transaction as `role` with the token's claims: what
  // auth.uid(), auth.role() and auth.jwt() answer, and what row-level
  // security sees.
  asRole<T>(role: ApiRole, claims: JwtClaims, fn: (tx: Tx) => Promise<T>): Promise<T> {
    if (!API_ROLES.includes(role)) return Promise.reject(new Error(`not an API role: ${role}`));
    return this.serial(async () => {
      const out = await this.pg.transaction(async (tx) => {
        // The role's own settings (its statement timeout) hold for the
        // request, as for the hosted service's API, which switches to the
        // role rather than logging in as it. PGlite runs a statement in one
        // go and never stops it; a server does.
        await tx.query(
          `select set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true),
                  set_config('request.jwt.claim.role', $3, true),
                  set_config('statement_timeout', coalesce(
                    (select substr(c, length('statement_timeout=') + 1) from pg_db_role_setting s, unnest(s.setconfig) c
                      where s.setrole = to_regrole($3) and s.setdatabase = 0 and starts_with(c, 'statement_timeout=') limit 1),
                    current_setting('statement_timeout')), true)`,
          [JSON.stringify(claims), typeof claims.sub === "string" ? claims.sub : "", role],
        );
        await tx.exec(`set local role ${role}`);
        return fn(tx);
      });
      await this.collectChanges();
      return out;
    });
  }

  // Runs `fn` in a transaction as the database owner: row-level security
  // does not apply. For the services' own tables and checks.
  asOwner<T>(fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.serial(async () => {
      const out = await this.pg.transaction(fn);
      await this.collectChanges();
      return out;
    });
  }

  onChanges(listener: ChangeListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // Waits until every change committed so far has been handed to the
  // listeners (and their returned promises settled).
  async settled(): Promise<void> {
    await this.lock.catch(() => undefined);
    await this.delivery.catch(() => undefined);
  }

  async close(): Promise<void> {
    await this.settled();
    await this.pg.close();
  }

  private serial<T>(job: () => Promise<T>): Promise<T> {
    const run = this.lock.then(job, job);
    this.lock = run.catch(() => undefined);
    return run;
  }

  private async collectChanges(): Promise<void> {
    const res = await this.pg.query<{
      id: number;
      schema_name: string;
      table_name: string;
      type: Change["type"];
      record: Record<string, unknown> | null;
      old_record: Record<string, unknown> | null;
      committed_at: Date;
    }>(`delete from realtime.changes returning *`);
    if (res.rows.length === 0 || this.listeners.size === 0) return;
    const changes: Change[] = res.rows
      .map((r) => ({
        id: Number(r.id),
        schema: r.schema_name,
        table: r.table_name,
        type: r.type,
        record: r.record,
        oldRecord: r.old_record,
        committedAt: new Date(r.committed_at).toISOString(),
      }))
      .sort((a, b) => a.id - b.id);
    const listeners = [...this.listeners];
    this.delivery = this.delivery.then(async () => {
      for (const l of listeners) {
        try {
          await l(changes);
        } catch (e) {
          console.error("change listener failed:", e);
        }
      }
    });
  }
}
