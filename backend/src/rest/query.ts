// Reads planned from a request and written as SQL: the select list with its
// embedded resources (lateral subqueries along foreign keys), filters,
// logic trees, orders and ranges, all values as bound parameters and all
// names checked against the catalog and quoted. The answer's JSON is built
// by PostgreSQL itself (row_to_json / json_agg), so that its types render as
// the service renders them.
import {
  closest,
  EXPOSED_SCHEMA,
  isToOne,
  relationshipsOf,
  type Catalog,
  type Column,
  type Relationship,
} from "./catalog.js";
import type { Field, Filter, LogicTree, OpExpr, OrderTerm, SelectItem } from "./grammar.js";
import { restError, SchemaMiss } from "./errors.js";
import type { QueryParams, RowRange } from "./request.js";
import { ALL_ROWS } from "./request.js";
import { patternCost, type PatternUse } from "./work.js";

export function ident(name: string): string {
  const cut = name.indexOf("\0");
  const clean = cut >= 0 ? name.slice(0, cut) : name;
  return `"${clean.replaceAll('"', '""')}"`;
}

export function qualified(name: string): string {
  return `${ident(EXPOSED_SCHEMA)}.${ident(name)}`;
}

// A type name as written in a cast: letters, digits, underscores and
// spaces only ("text", "double precision"), so that it can be written into
// the SQL unquoted, as the service does.
function castType(cast: string): string {
  if (!/^[A-Za-z_][A-Za-z0-9_ ]*$/.test(cast)) throw restError(400, "PGRST100", `"failed to parse cast (${cast})"`, "unexpected type name");
  return cast.trim();
}

// PostgreSQL's array literal for a list of values, every element quoted.
export function arrayLiteral(values: string[]): string {
  const quoted = values.map((v) => {
    const cut = v.indexOf("\0");
    const clean = cut >= 0 ? v.slice(0, cut) : v;
    return `"${clean.replaceAll("\\", "\\\\").replaceAll('"', '\\"')}"`;
  });
  return `{${quoted.join(",")}}`;
}

export class SqlBuilder {
  readonly params: unknown[] = [];
  // The pattern filters planned so far, and the levels above the one being
  // planned (outermost first).
  readonly patterns: PatternUse[] = [];
  outer: ReadNode[] = [];
  private n = 0;

  param(value: unknown): string {
    this.params.push(value);
    return `$${this.params.length}`;
  }

  alias(prefix: string): string {
    return ident(`pgrst_${prefix}${this.n++}`);
  }
}

// Where a read takes its rows from: a table or view, the rows a write
// returned, or a function's result.
export interface Source {
  sql: string;
  name: string;
  // The columns names are checked against; null: not checked.
  columns: Map<string, Column> | null;
  // The relation whose foreign keys embeds follow.
  relation?: string;
  // What the rows are counted from before the statement runs, when `sql`
  // names rows the statement itself makes (a write's): a relation holding
  // them all but `extra`.
  measure?: { sql: string; extra: number };
}

interface Embed {
  key: string;
  name: string;
  alias?: string;
  node: ReadNode;
  rel: Relationship;
  toOne: boolean;
  inner: boolean;
  lateral: string;
  shown: boolean;
  join: string[];
}

export interface ReadNode {
  source: Source;
  alias: string;
  items: string[];
  embeds: Embed[];
  where: string[];
  order: string[];
  orderSet: boolean;
  range: RowRange;
}

function miss(status: number, code: string, message: string, details: unknown = null, hint: unknown = null): never {
  throw new SchemaMiss(restError(status, code, message, details, hint));
}

function checkColumn(node: ReadNode, name: string): Column | undefined {
  const cols = node.source.columns;
  if (!cols || name === "*") return undefined;
  const col = cols.get(name);
  if (!col) miss(400, "42703", `column ${node.source.name}.${name} does not exist`);
  return col;
}

function fieldSql(b: { param(value: unknown): string }, table: string, field: Field): string {
  let s = `${table}.${ident(field.name)}`;
  for (const op of field.json) s += `${op.arrow}${b.param(op.key)}${op.index ? "::int" : "::text"}`;
  return s;
}

// The key a selected field appears under.
function outputName(item: { field: Field; alias?: string }): string {
  if (item.alias) return item.alias;
  const json = item.field.json;
  if (json.length === 0) return item.field.name;
  const last = json[json.length - 1];
  if (!last.index) return last.key;
  const key = [...json].reverse().find((j) => !j.index);
  return key ? key.key : item.field.name;
}

function findRelationship(catalog: Catalog, origin: string, target: string, hint?: string): Relationship {
  const all = relationshipsOf(catalog, origin);
  const single = (r: Relationship, side: 0 | 1, name: string) => r.columns.length === 1 && r.columns[0][side] === name;
  const found = all.filter((r) => {
    if (r.self) {
      if (hint === undefined) {
        return (target === r.target && r.cardinality === "one-to-many") || (single(r, 0, target) && r.cardinality === "many-to-one");
      }
      return target === r.target && r.cardinality === "one-to-many" && single(r, 1, hint);
    }
    if (hint === undefined) {
      return target === r.target || (!r.targetIsView && (target === r.constraint || single(r, 0, target)));
    }
    return target === r.target && (hint === r.constraint || single(r, 0, hint) || single(r, 1, hint));
  });
  if (found.length === 1) return found[0];
  if (found.length === 0) {
    let suggestion: string | undefined;
    if (all.length > 0) {
      const s = closest(target, new Set(all.map((r) => r.target)), 0.33);
      if (s) suggestion = `Perhaps you meant '${s}' instead of '${target}'.`;
    } else {
      const origins = new Set(catalog.foreignKeys.flatMap((f) => [f.table, f.foreignTable]));
      const s = closest(origin, origins, 0.33);
      if (s) suggestion = `Perhaps you meant '${s}' instead of '${origin}'.`;
    }
    miss(
      400,
      "PGRST200",
      `Could not find a relationship between '${origin}' and '${target}' in the schema cache`,
      `Searched for a foreign key relationship between '${origin}' and '${target}'${hint !== undefined ? ` using the hint '${hint}'` : ""} in the schema '${EXPOSED_SCHEMA}', but no matches were found.`,
      suggestion ?? null,
    );
  }
  const cols = (r: Relationship, side: 0 | 1) => r.columns.map((c) => c[side]).join(", ");
  throw restError(
    300,
    "PGRST201",
    `Could not embed because more than one relationship was found for '${origin}' and '${target}'`,
    found.map((r) => ({
      cardinality: r.cardinality,
      embedding: `${origin} with ${r.target}`,
      relationship: `${r.constraint} using ${origin}(${cols(r, 0)}) and ${r.target}(${cols(r, 1)})`,
    })),
    `Try changing '${target}' to one of the following: ${found.map((r) => `'${r.target}!${r.constraint}'`).join(", ")}. Find the desired relationship in the 'details' key.`,
  );
}

function buildNode(catalog: Catalog, b: SqlBuilder, source: Source, select: SelectItem[]): ReadNode {
  const node: ReadNode = {
    source,
    alias: b.alias("t"),
    items: [],
    embeds: [],
    where: [],
    order: [],
    orderSet: false,
    range: ALL_ROWS,
  };
  for (const item of select) {
    if (item.kind === "star") {
      node.items.push(`${node.alias}.*`);
    } else if (item.kind === "count" || (item.kind === "field" && item.aggregate)) {
      throw restError(400, "PGRST123", "Use of aggregate functions is not allowed");
    } else if (item.kind === "field") {
      checkColumn(node, item.field.name);
      let expr = fieldSql(b, node.alias, item.field);
      if (item.cast) expr = `CAST(${expr} AS ${castType(item.cast)})`;
      node.items.push(`${expr} AS ${ident(outputName(item))}`);
    } else {
      if (item.spread) throw restError(400, "PGRST127", "Feature not implemented", "Spread embeds are not available in the local backend.");
      const origin = source.relation;
      if (!origin) {
        miss(
          400,
          "PGRST200",
          `Could not find a relationship between '${source.name}' and '${item.name}' in the schema cache`,
          `Searched for a foreign key relationship between '${source.name}' and '${item.name}' in the schema '${EXPOSED_SCHEMA}', but no matches were found.`,
        );
      }
      const rel = findRelationship(catalog, origin, item.name, item.hint);
      const target = catalog.relations.get(rel.target);
      if (!target) miss(404, "PGRST205", `Could not find the table '${EXPOSED_SCHEMA}.${rel.target}' in the schema cache`);
      const child = buildNode(catalog, b, { sql: qualified(rel.target), name: rel.target, columns: target.columns, relation: rel.target }, item.children);
      const embed: Embed = {
        key: item.alias ?? item.name,
        name: item.name,
        alias: item.alias,
        node: child,
        rel,
        toOne: isToOne(rel),
        inner: item.join === "inner",
        lateral: b.alias("e"),
        shown: child.items.length > 0 || child.embeds.some((e) => e.shown),
        join: rel.columns.map(([o, t]) => `${child.alias}.${ident(t)} = ${node.alias}.${ident(o)}`),
      };
      for (const [o] of rel.columns) checkColumn(node, o);
      node.embeds.push(embed);
      if (embed.shown) {
        const value = embed.toOne ? `${embed.lateral}."pgrst_json"` : `COALESCE(${embed.lateral}."pgrst_json", '[]')`;
        node.items.push(`${value} AS ${ident(embed.key)}`);
      }
    }
  }
  return node;
}

function findEmbed(node: ReadNode, name: string): Embed | undefined {
  return node.embeds.find((e) => e.alias === name) ?? node.embeds.find((e) => e.name === name);
}

function notEmbedded(name: string): never {
  throw restError(400, "PGRST108", `'${name}' is not an embedded resource in this request`, null, `Verify that '${name}' is included in the 'select' query parameter.`);
}

// The node at `path`; the levels above it become the builder's outer ones.
function nodeAt(root: ReadNode, path: string[], b?: SqlBuilder): ReadNode {
  let node = root;
  const outer: ReadNode[] = [];
  for (const step of path) {
    const e = findEmbed(node, step);
    if (!e) notEmbedded(step);
    outer.push(node);
    node = e.node;
  }
  if (b) b.outer = outer;
  return node;
}

function opSql(b: SqlBuilder, node: ReadNode, field: Field, expr: OpExpr): string {
  const col = checkColumn(node, field.name);
  const lhs = fieldSql(b, node.alias, field);
  const o = expr.operation;
  let sql: string;
  switch (o.op) {
    case "in":
      sql = o.values.length === 1 && o.values[0] === "" ? `${lhs} = ANY('{}')` : `${lhs} = ANY(${b.param(arrayLiteral(o.values))})`;
      break;
    case "is": {
      const words = { null: "NULL", not_null: "NOT NULL", true: "TRUE", false: "FALSE", unknown: "UNKNOWN" } as const;
      sql = `${lhs} IS ${words[o.value]}`;
      break;
    }
    case "isdistinct":
      sql = `${lhs} IS DISTINCT FROM ${b.param(o.value)}`;
      break;
    case "fts": {
      const fn = { fts: "to_tsquery", plfts: "plainto_tsquery", phfts: "phraseto_tsquery", wfts: "websearch_to_tsquery" }[o.operator];
      const lang = o.lang !== undefined ? `${b.param(o.lang)}::regconfig, ` : "";
      const vector = col && col.typeName === "tsvector" && field.json.length === 0 ? lhs : `to_tsvector(${lang}${lhs})`;
      sql = `${vector} @@ ${fn}(${lang}${b.param(o.value)})`;
      break;
    }
    case "simple": {
      const ops = { neq: "<>", cs: "@>", cd: "<@", ov: "&&", sl: "<<", sr: ">>", nxr: "&<", nxl: "&>", adj: "-|-" } as const;
      sql = `${lhs} ${ops[o.operator]} ${b.param(o.value)}`;
      break;
    }
    case "quant": {
      const ops = { eq: "=", gte: ">=", gt: ">", lte: "<=", lt: "<", like: "LIKE", ilike: "ILIKE", match: "~", imatch: "~*" } as const;
      const value = o.operator === "like" || o.operator === "ilike" ? o.value.replaceAll("*", "%") : o.value;
      const cost = patternCost(o.operator, value, o.quantifier !== undefined);
      if (cost) {
        b.patterns.push({
          cost,
          source: node.source.sql,
          alias: node.alias,
          text: (param) => fieldSql({ param }, node.alias, field),
          outer: b.outer.map((n) => ({ source: n.source.measure?.sql ?? n.source.sql, alias: n.alias, extra: n.source.measure?.extra ?? 0 })),
        });
      }
      const rhs = o.quantifier ? `${o.quantifier.toUpperCase()}(${b.param(value)})` : b.param(value);
      sql = `${lhs} ${ops[o.operator]} ${rhs}`;
      break;
    }
  }
  return expr.not ? `NOT (${sql})` : sql;
}

function filterSql(b: SqlBuilder, node: ReadNode, filter: Filter): string {
  const { field, expr } = filter;
  const embed = field.json.length === 0 && !node.source.columns?.has(field.name) ? findEmbed(node, field.name) : undefined;
  if (embed) {
    // "tracks=is.null" / "tracks=not.is.null": parents with(out) a match.
    const o = expr.operation;
    if (o.op !== "is" || (o.value !== "null" && o.value !== "not_null")) {
      throw restError(400, "PGRST120", `Bad operator on the '${field.name}' embedded resource`, "Only is null or not is null filters are allowed on embedded resources");
    }
    const isNull = (o.value === "null") !== expr.not;
    return `${embed.lateral}."pgrst_json" IS ${isNull ? "" : "NOT "}NULL`;
  }
  return opSql(b, node, field, expr);
}

function logicSql(b: SqlBuilder, node: ReadNode, tree: LogicTree): string {
  if (tree.kind === "filter") return filterSql(b, node, tree.filter);
  const inner = tree.children.map((c) => logicSql(b, node, c)).join(tree.op === "and" ? " AND " : " OR ");
  return `${tree.not ? "NOT " : ""}(${inner})`;
}

function orderSql(b: SqlBuilder, node: ReadNode, terms: OrderTerm[]): string[] {
  return terms.map((t) => {
    let expr: string;
    if (t.relation !== undefined) {
      const e = findEmbed(node, t.relation);
      if (!e) notEmbedded(t.relation);
      if (!e.toOne) {
        throw restError(
          400,
          "PGRST118",
          `A related order on '${e.key}' is not possible`,
          `'${node.source.name}' and '${e.key}' do not form a many-to-one or one-to-one relationship`,
        );
      }
      expr = fieldSql(b, e.lateral, t.field);
    } else {
      checkColumn(node, t.field.name);
      expr = fieldSql(b, node.alias, t.field);
    }
    const dir = t.direction ? ` ${t.direction.toUpperCase()}` : "";
    const nulls = t.nulls ? ` NULLS ${t.nulls.toUpperCase()}` : "";
    return `${expr}${dir}${nulls}`;
  });
}

export interface PlanOptions {
  // Filters, logic trees and order of the top level apply to this read
  // (false when a write applies them to the rows it changes).
  topLevel: boolean;
  range: RowRange;
}

export function planRead(catalog: Catalog, b: SqlBuilder, source: Source, q: QueryParams, opts: PlanOptions): ReadNode {
  const root = buildNode(catalog, b, source, q.select);
  for (const { path, filter } of q.filters) {
    if (path.length === 0 && !opts.topLevel) continue;
    const node = nodeAt(root, path, b);
    node.where.push(filterSql(b, node, filter));
  }
  for (const { path, tree } of q.logic) {
    if (path.length === 0 && !opts.topLevel) continue;
    const node = nodeAt(root, path, b);
    node.where.push(logicSql(b, node, tree));
  }
  b.outer = [];
  for (const { path, terms } of q.order) {
    if (path.length === 0 && !opts.topLevel) continue;
    const node = nodeAt(root, path);
    if (node.orderSet) continue; // the first order of a level applies
    node.order = orderSql(b, node, terms);
    node.orderSet = true;
  }
  for (const [key, range] of q.ranges) {
    if (key === "") continue;
    nodeAt(root, key.split(".")).range = range;
  }
  root.range = opts.range;
  return root;
}

// The filters, logic trees and order of the top level, for the rows a write
// changes; the node has no select list.
export function planTarget(catalog: Catalog, b: SqlBuilder, source: Source, q: QueryParams): ReadNode {
  const node = buildNode(catalog, b, source, []);
  for (const { path, filter } of q.filters) if (path.length === 0) node.where.push(filterSql(b, node, filter));
  for (const { path, tree } of q.logic) if (path.length === 0) node.where.push(logicSql(b, node, tree));
  const order = q.order.find((o) => o.path.length === 0);
  if (order) node.order = orderSql(b, node, order.terms);
  return node;
}

function rangeSql(b: SqlBuilder, r: RowRange): string {
  if (r.upper === Infinity) return r.lower !== 0 ? ` OFFSET ${b.param(String(r.lower))}` : "";
  return ` LIMIT ${b.param(String(Math.max(r.upper - r.lower + 1, 0)))} OFFSET ${b.param(String(r.lower))}`;
}

function lateralSql(b: SqlBuilder, e: Embed): string {
  const child = nodeSql(b, e.node, { join: e.join });
  const kind = e.inner ? "INNER" : "LEFT";
  if (e.toOne) {
    return ` ${kind} JOIN LATERAL (SELECT row_to_json("pgrst_x")::json AS "pgrst_json", "pgrst_x".* FROM (${child}) AS "pgrst_x") AS ${e.lateral} ON TRUE`;
  }
  return ` ${kind} JOIN LATERAL (SELECT json_agg("pgrst_x") AS "pgrst_json" FROM (${child}) AS "pgrst_x") AS ${e.lateral} ON ${e.inner ? `${e.lateral}."pgrst_json" IS NOT NULL` : "TRUE"}`;
}

export function nodeSql(b: SqlBuilder, node: ReadNode, opts: { join?: string[]; countOnly?: boolean } = {}): string {
  const items = opts.countOnly ? "1" : node.items.join(", ");
  const from = `${node.source.sql} AS ${node.alias}`;
  const laterals = node.embeds.map((e) => lateralSql(b, e)).join("");
  const where = [...(opts.join ?? []), ...node.where];
  let sql = `SELECT ${items} FROM ${from}${laterals}`;
  if (where.length > 0) sql += ` WHERE ${where.map((w) => `(${w})`).join(" AND ")}`;
  if (opts.countOnly) return sql;
  if (node.order.length > 0) sql += ` ORDER BY ${node.order.join(", ")}`;
  sql += rangeSql(b, node.range);
  return sql;
}

export interface BodyShape {
  single: boolean;
  stripNulls: boolean;
  // The rows are a function's scalar values, not objects.
  scalar?: boolean;
}

// One statement answering the page's JSON, its row count and, when asked,
// the count of every row matching (without the range).
export function readStatement(b: SqlBuilder, root: ReadNode, shape: BodyShape, count: boolean, withClause = ""): string {
  const page = nodeSql(b, root);
  let agg = shape.scalar ? `json_agg("pgrst_r"."pgrst_scalar")` : `json_agg("pgrst_r")`;
  if (shape.single) agg = `(${agg})->0`;
  if (shape.stripNulls) agg = `json_strip_nulls(${agg})`;
  const empty = shape.single ? "'null'" : "'[]'";
  const total = count ? `(SELECT count(*) FROM (${nodeSql(b, root, { countOnly: true })}) AS "pgrst_c")::int` : "NULL::int";
  return `${withClause}SELECT coalesce(${agg}, ${empty})::text AS body, count(*)::int AS page, ${total} AS total FROM (${page}) AS "pgrst_r"`;
}
