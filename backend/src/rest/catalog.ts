// What the REST face knows of the exposed schema: its tables and views with
// their columns, keys and foreign keys, and its functions. Read from the
// catalog as the owner, kept per database (a reset brings a new one) and read
// again when a request names something not known yet, so that tables a test
// creates are found.
import type { Database } from "../db/database.js";

export const EXPOSED_SCHEMA = "public";

export interface Column {
  name: string;
  type: string; // format_type(), e.g. "timestamp with time zone", "uuid[]"
  typeName: string; // pg_type.typname of the base type, e.g. "tsvector"
  nullable: boolean;
  default?: string; // the default expression as the catalog prints it
  generated: boolean;
}

export interface Relation {
  name: string;
  kind: "table" | "view";
  columns: Map<string, Column>;
  primaryKey: string[];
  uniques: string[][]; // the primary key and every unique constraint
}

export interface ForeignKey {
  name: string;
  table: string;
  columns: string[];
  foreignTable: string;
  foreignColumns: string[];
}

export interface FunctionParam {
  name: string;
  type: string;
  hasDefault: boolean;
}

export interface RoutineInfo {
  name: string;
  params: FunctionParam[]; // the input parameters, in order
  // What it returns: rows of a relation of the schema, rows of its own
  // columns (OUT or TABLE parameters, or an anonymous composite), a scalar,
  // or nothing.
  returns:
    | { kind: "relation"; relation: string }
    | { kind: "columns"; columns: Map<string, Column> }
    | { kind: "scalar"; type: string }
    | { kind: "void" };
  set: boolean;
  volatile: boolean;
}

export interface Catalog {
  relations: Map<string, Relation>;
  foreignKeys: ForeignKey[];
  routines: Map<string, RoutineInfo[]>;
}

const cache = new WeakMap<Database, Catalog>();

export async function catalogOf(db: Database, reload = false): Promise<Catalog> {
  const known = cache.get(db);
  if (known && !reload) return known;
  const fresh = await loadCatalog(db);
  cache.set(db, fresh);
  return fresh;
}

async function loadCatalog(db: Database): Promise<Catalog> {
  return db.asOwner(async (tx) => {
    const rels = await tx.query<{ oid: string; relname: string; relkind: string }>(
      `select c.oid::text as oid, c.relname, c.relkind::text as relkind
         from pg_class c join pg_namespace n on n.oid = c.relnamespace
        where n.nspname = $1 and c.relkind in ('r', 'p', 'v', 'm', 'f')`,
      [EXPOSED_SCHEMA],
    );
    const cols = await tx.query<{
      oid: string;
      attname: string;
      type: string;
      typname: string;
      notnull: boolean;
      def: string | null;
      generated: string;
      attnum: number;
    }>(
      `select a.attrelid::text as oid, a.attname, format_type(a.atttypid, a.atttypmod) as type,
              coalesce(bt.typname, t.typname)::text as typname, a.attnotnull as notnull,
              pg_get_expr(d.adbin, d.adrelid) as def, a.attgenerated::text as generated, a.attnum::int as attnum
         from pg_attribute a
         join pg_class c on c.oid = a.attrelid
         join pg_namespace n on n.oid = c.relnamespace
         join pg_type t on t.oid = a.atttypid
         left join pg_type bt on t.typtype = 'd' and bt.oid = t.typbasetype
         left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
        where n.nspname = $1 and c.relkind in ('r', 'p', 'v', 'm', 'f') and a.attnum > 0 and not a.attisdropped
        order by a.attrelid, a.attnum`,
      [EXPOSED_SCHEMA],
    );
    const cons = await tx.query<{
      conname: string;
      contype: string;
      rel: string;
      cols: string[];
      frel: string | null;
      fcols: string[] | null;
    }>(
      `select con.conname::text as conname, con.contype::text as contype, c.relname::text as rel,
              array(select a.attname::text from unnest(con.conkey) with ordinality k(n, i)
                      join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n order by k.i) as cols,
              fc.relname::text as frel,
              case when con.contype = 'f' then
                array(select a.attname::text from unnest(con.confkey) with ordinality k(n, i)
                        join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n order by k.i)
              end as fcols
         from pg_constraint con
         join pg_class c on c.oid = con.conrelid
         join pg_namespace n on n.oid = c.relnamespace
         left join pg_class fc on fc.oid = con.confrelid
         left join pg_namespace fn on fn.oid = fc.relnamespace
        where n.nspname = $1 and con.contype in ('p', 'u', 'f')
          and (con.contype <> 'f' or fn.nspname = $1)
        order by con.conname`,
      [EXPOSED_SCHEMA],
    );
    const procs = await tx.query<{
      proname: string;
      argnames: string[] | null;
      argmodes: string[] | null;
      argtypes: string[];
      nargs: number;
      ndefaults: number;
      retset: boolean;
      rettype: string;
      rettypname: string;
      rettyptype: string;
      retrel: string | null;
      volatile: boolean;
    }>(
      `select p.proname::text as proname, p.proargnames::text[] as argnames, p.proargmodes::text[] as argmodes,
              array(select format_type(t, null) from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) t) as argtypes,
              p.pronargs::int as nargs, p.pronargdefaults::int as ndefaults, p.proretset as retset,
              format_type(p.prorettype, null) as rettype, rt.typname::text as rettypname, rt.typtype::text as rettyptype,
              (select rc.relname::text from pg_class rc join pg_namespace rn on rn.oid = rc.relnamespace
                where rc.oid = rt.typrelid and rn.nspname = $1 and rc.relkind in ('r', 'p', 'v', 'm', 'f')) as retrel,
              p.provolatile = 'v' as volatile
         from pg_proc p
         join pg_namespace n on n.oid = p.pronamespace
         join pg_type rt on rt.oid = p.prorettype
        where n.nspname = $1 and p.prokind = 'f'`,
      [EXPOSED_SCHEMA],
    );

    const byOid = new Map<string, Relation>();
    const relations = new Map<string, Relation>();
    for (const r of rels.rows) {
      const rel: Relation = {
        name: r.relname,
        kind: r.relkind === "r" || r.relkind === "p" ? "table" : "view",
        columns: new Map(),
        primaryKey: [],
        uniques: [],
      };
      byOid.set(r.oid, rel);
      relations.set(r.relname, rel);
    }
    for (const c of cols.rows) {
      byOid.get(c.oid)?.columns.set(c.attname, {
        name: c.attname,
        type: c.type,
        typeName: c.typname,
        nullable: !c.notnull,
        default: c.def ?? undefined,
        generated: c.generated !== "",
      });
    }
    const foreignKeys: ForeignKey[] = [];
    for (const c of cons.rows) {
      const rel = relations.get(c.rel);
      if (!rel) continue;
      if (c.contype === "p") {
        rel.primaryKey = c.cols;
        rel.uniques.push(c.cols);
      } else if (c.contype === "u") {
        rel.uniques.push(c.cols);
      } else if (c.frel && c.fcols) {
        foreignKeys.push({ name: c.conname, table: c.rel, columns: c.cols, foreignTable: c.frel, foreignColumns: c.fcols });
      }
    }

    const routines = new Map<string, RoutineInfo[]>();
    for (const p of procs.rows) {
      const modes = p.argmodes ?? p.argtypes.map(() => "i");
      const names = p.argnames ?? [];
      const inputs: { name: string; type: string }[] = [];
      const outputs = new Map<string, Column>();
      modes.forEach((m, i) => {
        const name = names[i] ?? "";
        const type = p.argtypes[i];
        if (m === "i" || m === "b" || m === "v") inputs.push({ name, type });
        if (m === "o" || m === "b" || m === "t") {
          outputs.set(name, { name, type, typeName: type, nullable: true, generated: false });
        }
      });
      const firstDefault = inputs.length - p.ndefaults;
      const params = inputs.map((a, i) => ({ name: a.name, type: a.type, hasDefault: i >= firstDefault }));
      let returns: RoutineInfo["returns"];
      if (p.rettypname === "void") returns = { kind: "void" };
      else if (p.retrel) returns = { kind: "relation", relation: p.retrel };
      else if (outputs.size > 0) returns = { kind: "columns", columns: outputs };
      else if (p.rettyptype === "c") returns = { kind: "columns", columns: new Map() };
      else returns = { kind: "scalar", type: p.rettype };
      const info: RoutineInfo = { name: p.proname, params, returns, set: p.retset, volatile: p.volatile };
      const list = routines.get(p.proname) ?? [];
      list.push(info);
      routines.set(p.proname, list);
    }
    return { relations, foreignKeys, routines };
  });
}

// A relationship from one relation to another along a foreign key, as an
// embed sees it.
export interface Relationship {
  constraint: string;
  origin: string;
  target: string;
  // (origin column, target column) pairs.
  columns: [string, string][];
  cardinality: "many-to-one" | "one-to-many" | "one-to-one";
  self: boolean;
  targetIsView: boolean;
}

function isUnique(rel: Relation | undefined, cols: string[]): boolean {
  if (!rel) return false;
  return rel.uniques.some((u) => u.length === cols.length && u.every((c) => cols.includes(c)));
}

export function relationshipsOf(catalog: Catalog, origin: string): Relationship[] {
  const out: Relationship[] = [];
  const rel = (n: string) => catalog.relations.get(n);
  for (const fk of catalog.foreignKeys) {
    if (fk.table === origin) {
      out.push({
        constraint: fk.name,
        origin,
        target: fk.foreignTable,
        columns: fk.columns.map((c, i) => [c, fk.foreignColumns[i]]),
        cardinality: isUnique(rel(fk.table), fk.columns) ? "one-to-one" : "many-to-one",
        self: fk.foreignTable === origin,
        targetIsView: rel(fk.foreignTable)?.kind === "view",
      });
    }
    if (fk.foreignTable === origin) {
      out.push({
        constraint: fk.name,
        origin,
        target: fk.table,
        columns: fk.foreignColumns.map((c, i) => [c, fk.columns[i]]),
        cardinality: isUnique(rel(fk.table), fk.columns) ? "one-to-one" : "one-to-many",
        self: fk.table === origin,
        targetIsView: rel(fk.table)?.kind === "view",
      });
    }
  }
  return out;
}

export function isToOne(r: Relationship): boolean {
  return r.cardinality !== "one-to-many";
}

// Similarity of two names, 1 for equal ones (the edit distance over the
// longer length); names this close are offered in hints.
export function similarity(a: string, b: string): number {
  const m = a.length;
  const n = b.length;
  if (m === 0 && n === 0) return 1;
  const d: number[] = Array.from({ length: n + 1 }, (_, j) => j);
  for (let i = 1; i <= m; i++) {
    let prev = d[0];
    d[0] = i;
    for (let j = 1; j <= n; j++) {
      const tmp = d[j];
      d[j] = Math.min(d[j] + 1, d[j - 1] + 1, prev + (a[i - 1] === b[j - 1] ? 0 : 1));
      prev = tmp;
    }
  }
  return 1 - d[n] / Math.max(m, n);
}

export function closest(name: string, candidates: Iterable<string>, minScore: number): string | undefined {
  let best: string | undefined;
  let bestScore = minScore;
  for (const c of candidates) {
    const s = similarity(name.toLowerCase(), c.toLowerCase());
    if (s >= bestScore && c !== name) {
      best = c;
      bestScore = s;
    }
  }
  return best;
}
