// Whether a subscriber may see a changed row, decided by the table's
// row-level security as that subscriber, and which of its filters the row
// meets.
//
// The row is judged as the change left it, whatever happened since: inside
// one transaction, as the owner and with triggers and foreign keys at rest
// (session_replication_role = replica), the table's current row of that key
// is replaced by the change's row (for a DELETE, the old row comes back);
// then, as the subscriber, the row is selected by its key; then everything
// is rolled back. Any failure denies.
import type { ApiRole, Change, Database, Tx } from "../db/database.js";
import { API_ROLES } from "../db/database.js";
import type { JwtClaims } from "../jwt.js";
import { quoteIdent } from "../db/schema.js";
import { filterSql, type Filter } from "./filters.js";

export interface Column {
  name: string;
  type: string;
  generated: boolean;
  identity_always: boolean;
  pk: boolean;
}

// The columns of a table (none when there is no such table).
export async function tableColumns(tx: Tx, schema: string, table: string): Promise<Column[]> {
  const res = await tx.query<Column>(
    `select a.attname as name, t.typname as type, a.attgenerated <> '' as generated, a.attidentity = 'a' as identity_always,
            coalesce(a.attnum = any(i.indkey::int2[]), false) as pk
       from pg_attribute a
       join pg_type t on t.oid = a.atttypid
       left join pg_index i on i.indrelid = a.attrelid and i.indisprimary
      where a.attrelid = to_regclass(format('%I.%I', $1::text, $2::text)) and a.attnum > 0 and not a.attisdropped
      order by a.attnum`,
    [schema, table],
  );
  return res.rows;
}

export async function isPublished(tx: Tx, schema: string, table: string): Promise<boolean> {
  const res = await tx.query(`select 1 from pg_publication_tables where pubname = 'supabase_realtime' and schemaname = $1 and tablename = $2`, [
    schema,
    table,
  ]);
  return res.rows.length > 0;
}

// Checks that filters name columns of the table and hold values of their
// types; answers the first problem.
export async function filterProblem(tx: Tx, schema: string, table: string, columns: Column[], filter: Filter): Promise<string | undefined> {
  if (!columns.some((c) => c.name === filter.column)) return `invalid column for filter ${filter.column}`;
  const params: unknown[] = [];
  const cond = filterSql(filter, params);
  try {
    await tx.query(`savepoint filter_check`);
    await tx.query(`select 1 from ${quoteIdent(schema)}.${quoteIdent(table)} where false and ${cond}`, params);
    await tx.query(`release savepoint filter_check`);
    return undefined;
  } catch (e) {
    await tx.query(`rollback to savepoint filter_check`);
    return `invalid value for filter ${filter.column}: ${(e as Error).message}`;
  }
}

// For each filter (undefined: none), whether the change's row meets it, and
// the table's columns; undefined when the subscriber may not see the row.
export async function admitted(
  db: Database,
  change: Change,
  role: ApiRole,
  claims: JwtClaims,
  filters: (Filter | undefined)[],
): Promise<{ meets: boolean[]; columns: Column[] } | undefined> {
  const row = change.type === "DELETE" ? change.oldRecord : change.record;
  if (!row || !API_ROLES.includes(role)) return undefined;
  try {
    return await db.asOwner(async (tx) => {
      const columns = await tableColumns(tx, change.schema, change.table);
      const key = columns.filter((c) => c.pk).map((c) => quoteIdent(c.name));
      if (key.length === 0) {
        await tx.rollback();
        return undefined;
      }
      const table = `${quoteIdent(change.schema)}.${quoteIdent(change.table)}`;
      const image = JSON.stringify(row);
      const byKey = `(${key.join(", ")}) = (select ${key.join(", ")} from jsonb_populate_record(null::${table}, $1::jsonb))`;
      const stored = columns.filter((c) => !c.generated).map((c) => quoteIdent(c.name));
      const overriding = columns.some((c) => c.identity_always) ? "overriding system value" : "";

      await tx.exec(`set local session_replication_role = replica`);
      await tx.query(`delete from ${table} where ${byKey}`, [image]);
      await tx.query(`insert into ${table} (${stored.join(", ")}) ${overriding} select ${stored.join(", ")} from jsonb_populate_record(null::${table}, $1::jsonb)`, [
        image,
      ]);
      await tx.query(
        `select set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true),
                set_config('request.jwt.claim.role', $3, true)`,
        [JSON.stringify(claims), typeof claims.sub === "string" ? claims.sub : "", role],
      );
      await tx.exec(`set local role ${role}`);
      const params: unknown[] = [image];
      const tests = filters.map((f, i) => `(${f ? filterSql(f, params) : "true"}) as f${i}`);
      const res = await tx.query<Record<string, boolean | null>>(`select ${tests.length ? tests.join(", ") : "true as f0"} from ${table} where ${byKey}`, params);
      await tx.rollback();
      if (res.rows.length === 0) return undefined;
      return { meets: filters.map((_, i) => res.rows[0][`f${i}`] === true), columns };
    });
  } catch {
    return undefined;
  }
}
