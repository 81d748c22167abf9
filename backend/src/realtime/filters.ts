// The filter of a postgres_changes subscription, "column=op.value", with the
// operators the realtime service takes: eq, neq, lt, lte, gt, gte, and in
// with a list "(a,b,c)" (items double-quoted when they hold , ( ) " or \).
// Turned into SQL on the row with the value as a bound parameter.
import { quoteIdent } from "../db/schema.js";

export type FilterOp = "eq" | "neq" | "lt" | "lte" | "gt" | "gte" | "in";

export interface Filter {
  column: string;
  op: FilterOp;
  value: string | string[];
}

const SQL_OPS: Record<Exclude<FilterOp, "in">, string> = { eq: "=", neq: "<>", lt: "<", lte: "<=", gt: ">", gte: ">=" };

export class FilterError extends Error {}

export function parseFilter(text: string): Filter {
  const m = /^([^=.]+)=([a-z]+)\.(.*)$/s.exec(text);
  if (!m) throw new FilterError(`Error parsing \`filter\` params: ${text}`);
  const [, column, op, rest] = m;
  if (op === "in") {
    if (!rest.startsWith("(") || !rest.endsWith(")")) throw new FilterError(`Error parsing \`filter\` params: ${text}`);
    const items = splitList(rest.slice(1, -1));
    if (items.length === 0) throw new FilterError(`Error parsing \`filter\` params: ${text}`);
    return { column, op, value: items };
  }
  if (!(op in SQL_OPS)) throw new FilterError(`Error parsing \`filter\` params: ${text}`);
  return { column, op: op as FilterOp, value: unquote(rest) };
}

// The filter as SQL on the subscribed table's row; pushes its parameter.
export function filterSql(f: Filter, params: unknown[]): string {
  params.push(f.value);
  const col = quoteIdent(f.column);
  return f.op === "in" ? `${col} = any($${params.length})` : `${col} ${SQL_OPS[f.op]} $${params.length}`;
}

function unquote(v: string): string {
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) return v.slice(1, -1).replace(/\\(.)/g, "$1");
  return v;
}

function splitList(s: string): string[] {
  const out: string[] = [];
  let i = 0;
  while (i <= s.length) {
    while (s[i] === " ") i++;
    if (s[i] === '"') {
      let v = "";
      i++;
      while (i < s.length && s[i] !== '"') {
        if (s[i] === "\\" && i + 1 < s.length) i++;
        v += s[i++];
      }
      if (s[i] !== '"') throw new FilterError(`Error parsing \`filter\` params: (${s})`);
      i++;
      while (s[i] === " ") i++;
      out.push(v);
    } else {
      const end = s.indexOf(",", i);
      const v = (end < 0 ? s.slice(i) : s.slice(i, end)).trim();
      if (v === "" && s.trim() === "") return out;
      out.push(v);
      i = end < 0 ? s.length : end;
    }
    if (i >= s.length) break;
    if (s[i] !== ",") throw new FilterError(`Error parsing \`filter\` params: (${s})`);
    i++;
  }
  return out;
}
