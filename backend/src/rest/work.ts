// What a request's pattern filters may cost. The database is one PGlite
// connection that runs a statement to its end (it has no statement timeout),
// so a LIKE or regular expression whose work grows as a power of the text's
// length would hold every other caller behind it. Before such a request runs,
// the rows it would match are measured in the same transaction (their count
// and the length of each text the pattern meets), and a request whose work
// would not fit in the role's statement timeout is answered as a server
// answers a statement cancelled by it.
import type { Tx } from "../db/database.js";
import type { QuantOperator } from "./grammar.js";
import { restError } from "./errors.js";

// Work of one pattern on one text of n characters: factor * (n + 1)^exponent
// steps. An upper bound of how PostgreSQL's matchers go about it:
// - LIKE and ILIKE step through the text once for each pattern character at
//   most (a '%' that fails ends the search, it never backtracks), n * m;
// - a regular expression without back references or lookaround runs as a
//   DFA, each character costing at most the NFA's size (the pattern's length
//   times its bounded repetitions);
// - each lookaround constraint may rescan the rest of the text at every
//   position, one more power of n;
// - with back references the matcher tries every split of the text among
//   the groups: one more power of n for each group and each quantified group.
export interface PatternCost {
  exponent: number;
  factor: number;
}

// Steps of the model per millisecond of the timeout: several times below the
// slowest rate measured here for the worst cases of each kind, so that the
// estimate stays under the timeout on a loaded machine too.
export const STEPS_PER_MS = 5e4;

// Nothing beyond this is compiled by PostgreSQL's regular expressions ("too
// complex"), so no DFA step costs more.
const NFA_CAP = 1e5;

export function patternCost(operator: QuantOperator, value: string, quantified: boolean): PatternCost | undefined {
  if (operator !== "like" && operator !== "ilike" && operator !== "match" && operator !== "imatch") return undefined;
  // like(any).{a,b}: every element may be tried on every row; their sum is
  // within the largest power times the sum of the factors.
  const costs = (quantified ? arrayElements(value) : [value]).map((p) => oneCost(operator, p));
  return { exponent: Math.max(1, ...costs.map((c) => c.exponent)), factor: costs.reduce((sum, c) => sum + c.factor, 0) || 1 };
}

function oneCost(operator: QuantOperator, pattern: string): PatternCost {
  const m = [...pattern].length + 1;
  if (operator === "like" || operator === "ilike") return { exponent: 1, factor: m * (operator === "ilike" ? 2 : 1) };
  const re = regexShape(pattern);
  const exponent = Math.min(20, 1 + re.lookarounds + (re.backrefs ? re.groups + re.quantifiedGroups : 0));
  return { exponent, factor: Math.min(NFA_CAP, m * re.repetition) * (operator === "imatch" ? 2 : 1) };
}

// The elements of a one-dimensional array literal as PostgreSQL reads them
// ("{a,"b,c",d\,e}"); anything else is taken whole.
export function arrayElements(literal: string): string[] {
  const s = literal.trim();
  if (!s.startsWith("{") || !s.endsWith("}")) return [literal];
  const out: string[] = [];
  let cur = "";
  let quoted = false;
  for (let i = 1; i < s.length - 1; i++) {
    const c = s[i];
    if (c === "\\" && i + 1 < s.length - 1) cur += s[++i];
    else if (c === '"') quoted = !quoted;
    else if (c === "," && !quoted) {
      out.push(cur);
      cur = "";
    } else cur += c;
  }
  out.push(cur);
  return out;
}

interface RegexShape {
  groups: number;
  quantifiedGroups: number;
  lookarounds: number;
  backrefs: boolean;
  repetition: number;
}

// The parts of an advanced regular expression that decide its cost; an
// over-count only makes the estimate larger.
export function regexShape(pattern: string): RegexShape {
  const shape: RegexShape = { groups: 0, quantifiedGroups: 0, lookarounds: 0, backrefs: false, repetition: 1 };
  if (pattern.startsWith("***=")) return shape; // the rest is a literal
  let s = pattern.startsWith("***:") ? pattern.slice(4) : pattern;
  s = s.replace(/^\(\?[a-z]*\)/, "");
  let i = 0;
  let afterGroup = false;
  while (i < s.length) {
    const c = s[i];
    if (c === "\\") {
      // In a basic expression ((?b)) "\(", "\)" and "\{" are its groups
      // and bounds; elsewhere counting them only over-counts.
      const next = s[i + 1] ?? "";
      if (/[1-9]/.test(next)) shape.backrefs = true;
      if (next === "(") shape.groups++;
      if (next === "{" && afterGroup) shape.quantifiedGroups++;
      i += 2;
      afterGroup = next === ")";
      continue;
    }
    if (c === "[") {
      // A bracket expression: its contents are characters, "]" first is one.
      let j = i + 1;
      if (s[j] === "^") j++;
      if (s[j] === "]") j++;
      while (j < s.length && s[j] !== "]") {
        if (s[j] === "[" && (s[j + 1] === ":" || s[j + 1] === "." || s[j + 1] === "=")) {
          const close = s.indexOf(s[j + 1] + "]", j + 2);
          j = close < 0 ? s.length : close + 2;
        } else j++;
      }
      i = j + 1;
      afterGroup = false;
      continue;
    }
    if (c === "(") {
      if (s[i + 1] === "?") {
        const kind = s.slice(i + 2, i + 4);
        if (kind[0] === "=" || kind[0] === "!" || kind === "<=" || kind === "<!") shape.lookarounds++;
      } else shape.groups++;
      i++;
      afterGroup = false;
      continue;
    }
    if (c === ")") {
      i++;
      afterGroup = true;
      continue;
    }
    if (c === "*" || c === "+" || c === "?" || c === "{") {
      if (afterGroup) shape.quantifiedGroups++;
      if (c === "{") {
        const close = s.indexOf("}", i);
        const bounds = (close < 0 ? "" : s.slice(i + 1, close)).split(",").map((x) => Number(x.trim()));
        const most = Math.max(1, ...bounds.filter((x) => Number.isFinite(x)));
        shape.repetition = Math.min(NFA_CAP, shape.repetition * (most + 1));
        i = close < 0 ? s.length : close + 1;
      } else i++;
      // "*?" and the like: a non-greedy mark, not a second quantifier.
      if (s[i] === "?") i++;
      afterGroup = false;
      continue;
    }
    i++;
    afterGroup = false;
  }
  return shape;
}

// Where one pattern meets rows: the text's expression and the relation it
// reads (with the relations of the levels above, each of whose rows may run
// the level below again).
export interface PatternUse {
  cost: PatternCost;
  source: string;
  alias: string;
  text: (param: (value: unknown) => string) => string;
  outer: { source: string; alias: string; extra: number }[];
}

export interface WorkCheck {
  sql: string;
  params: unknown[];
}

// One statement measuring every pattern's work over the rows it would meet;
// `times` is how often the request's statement evaluates each filter (twice
// when it also counts the rows).
// `base` are the parameters `withClause` takes ($1 on).
export function workCheck(uses: PatternUse[], times: number, withClause = "", base: unknown[] = []): WorkCheck | undefined {
  if (uses.length === 0) return undefined;
  const params: unknown[] = [...base];
  const param = (value: unknown) => {
    params.push(value);
    return `$${params.length}`;
  };
  const terms = uses.map((u) => {
    const e = param(u.cost.exponent);
    const sum = `(SELECT coalesce(sum(power(char_length((${u.text(param)})::text)::float8 + 1, ${e}::float8)), 0) FROM ${u.source} AS ${u.alias})`;
    const outer = u.outer.map((o) => `((SELECT count(*)::float8 FROM ${o.source} AS ${o.alias}) + ${param(o.extra)}::float8)`);
    // Each factor held below 1e30, so that the product stays a number.
    return [`${param(u.cost.factor * times)}::float8`, ...outer, sum].map((f) => `least(${f}, 1e30::float8)`).join(" * ");
  });
  const sql =
    `${withClause}SELECT (${terms.join(" + ")})::float8 AS work, ` +
    `(extract(epoch from current_setting('statement_timeout')::interval) * 1000)::float8 AS timeout_ms`;
  return { sql, params };
}

// Answers 57014 before the request's statement runs when its patterns'
// work would outlast the caller's statement timeout.
export async function withinTimeout(tx: Tx, check: WorkCheck | undefined): Promise<void> {
  if (!check) return;
  const { work, timeout_ms } = (await tx.query<{ work: number; timeout_ms: number }>(check.sql, check.params)).rows[0];
  if (timeout_ms > 0 && work > timeout_ms * STEPS_PER_MS) {
    throw restError(500, "57014", "canceling statement due to statement timeout");
  }
}

