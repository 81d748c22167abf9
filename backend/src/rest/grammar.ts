// The query-string grammar of the REST face: select lists, filters, logic
// trees, orders and column lists, read the way PostgREST reads them
// (including its leniencies: a filter value may be followed by text that is
// ignored, a quoted list element must be followed by "," or ")").
//
// A parse failure carries PostgREST's message, `"failed to parse <what>
// (<input>)" (line 1, column <n>)`, where n is the furthest position any
// alternative reached, and a detail naming what was expected there.

export type JsonOp = { arrow: "->" | "->>"; key: string; index: boolean };

export interface Field {
  name: string;
  json: JsonOp[];
}

export type SelectItem =
  | { kind: "star" }
  | { kind: "field"; field: Field; cast?: string; alias?: string; aggregate?: string; aggregateCast?: string }
  | { kind: "count"; alias?: string; cast?: string }
  | {
      kind: "embed";
      name: string;
      alias?: string;
      hint?: string;
      join?: "inner" | "left";
      spread: boolean;
      children: SelectItem[];
    };

export type SimpleOperator = "neq" | "cs" | "cd" | "ov" | "sl" | "sr" | "nxr" | "nxl" | "adj";
export type QuantOperator = "eq" | "gte" | "gt" | "lte" | "lt" | "like" | "ilike" | "match" | "imatch";
export type IsValue = "null" | "not_null" | "true" | "false" | "unknown";
export type FtsOperator = "fts" | "plfts" | "phfts" | "wfts";

export type Operation =
  | { op: "in"; values: string[] }
  | { op: "is"; value: IsValue }
  | { op: "isdistinct"; value: string }
  | { op: "fts"; operator: FtsOperator; lang?: string; value: string }
  | { op: "simple"; operator: SimpleOperator; value: string }
  | { op: "quant"; operator: QuantOperator; quantifier?: "any" | "all"; value: string };

export interface OpExpr {
  not: boolean;
  operation: Operation;
}

export interface Filter {
  field: Field;
  expr: OpExpr;
}

export type LogicTree =
  | { kind: "filter"; filter: Filter }
  | { kind: "logic"; not: boolean; op: "and" | "or"; children: LogicTree[] };

export interface OrderTerm {
  relation?: string;
  field: Field;
  direction?: "asc" | "desc";
  nulls?: "first" | "last";
}

export class GrammarError extends Error {
  constructor(
    readonly message: string,
    readonly details: string,
  ) {
    super(message);
  }
}

// Thrown inside the parser to backtrack; never leaves this module.
class Backtrack {
  constructor(readonly pos: number) {}
}

const IDENT_CHAR = /[\p{L}0-9_ $]/u;

class Cursor {
  pos = 0;
  private errPos = -1;
  private expected = new Set<string>();
  private messages: string[] = [];

  constructor(readonly text: string) {}

  peek(offset = 0): string | undefined {
    return this.text[this.pos + offset];
  }

  atEnd(): boolean {
    return this.pos >= this.text.length;
  }

  // Records what was expected at `pos` (the furthest position wins) and
  // backtracks.
  fail(expected: string | null, pos = this.pos, message?: string): never {
    if (pos > this.errPos) {
      this.errPos = pos;
      this.expected = new Set();
      this.messages = [];
    }
    if (pos === this.errPos) {
      if (expected) this.expected.add(expected);
      if (message) this.messages.push(message);
    }
    throw new Backtrack(pos);
  }

  // Runs `p`; on failure restores the position and answers undefined.
  attempt<T>(p: () => T): T | undefined {
    const start = this.pos;
    try {
      return p();
    } catch (e) {
      if (!(e instanceof Backtrack)) throw e;
      this.pos = start;
      return undefined;
    }
  }

  char(c: string, label = JSON.stringify(c)): string {
    if (this.peek() !== c) this.fail(label);
    this.pos++;
    return c;
  }

  // The whole string or nothing (a failure is reported where it started).
  string(s: string, caseInsensitive = false, quiet = false): string {
    const got = this.text.slice(this.pos, this.pos + s.length);
    if (caseInsensitive ? got.toLowerCase() !== s : got !== s) this.fail(quiet ? null : JSON.stringify(s));
    this.pos += s.length;
    return got;
  }

  lookingAt(s: string): boolean {
    return this.text.startsWith(s, this.pos);
  }

  ws(): void {
    while (this.peek() === " " || this.peek() === "\t") this.pos++;
  }

  error(what: string, shown = this.text): GrammarError {
    const pos = Math.max(this.errPos, 0);
    const unexpected = pos >= this.text.length ? "end of input" : JSON.stringify(this.text[pos]);
    const parts = [`unexpected ${unexpected}`];
    const expected = [...this.expected];
    if (expected.length > 0) parts.push(`expecting ${joinOr(expected)}`);
    parts.push(...this.messages);
    return new GrammarError(`"failed to parse ${what} (${shown})" (line 1, column ${pos + 1})`, parts.join(" "));
  }
}

function joinOr(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} or ${items[items.length - 1]}`;
}

function run<T>(what: string, text: string, p: (c: Cursor) => T): T {
  const c = new Cursor(text);
  try {
    return p(c);
  } catch (e) {
    if (e instanceof Backtrack) throw c.error(what);
    throw e;
  }
}

// "text" with backslash escapes.
function quotedValue(c: Cursor): string {
  c.char('"');
  let out = "";
  for (;;) {
    const ch = c.peek();
    if (ch === undefined) c.fail('"\\""');
    if (ch === '"') break;
    if (ch === "\\") {
      c.pos++;
      const next = c.peek();
      if (next === undefined) c.fail(null);
      out += next;
      c.pos++;
      continue;
    }
    out += ch;
    c.pos++;
  }
  c.pos++;
  return out;
}

function identifier(c: Cursor): string {
  const start = c.pos;
  while (c.peek() !== undefined && IDENT_CHAR.test(c.peek()!)) c.pos++;
  if (c.pos === start) c.fail("letter or digit");
  return c.text.slice(start, c.pos).trim();
}

// A dash that does not start "->".
function dash(c: Cursor): boolean {
  if (c.peek() === "-" && c.peek(1) !== ">") {
    c.pos++;
    return true;
  }
  return false;
}

function fieldNameP(c: Cursor): string {
  if (c.peek() === '"') return quotedValue(c);
  if (c.peek() === undefined || !IDENT_CHAR.test(c.peek()!)) c.fail("field name (* or [a..z0..9_$])");
  const parts = [identifier(c)];
  for (;;) {
    const save = c.pos;
    if (!dash(c)) break;
    const more = c.attempt(() => identifier(c));
    if (more === undefined) {
      c.pos = save;
      break;
    }
    parts.push(more);
  }
  return parts.join("-");
}

function jsonKeyName(c: Cursor): string {
  if (c.peek() === '"') return quotedValue(c);
  const keyPart = (): string => {
    const start = c.pos;
    while (c.peek() !== undefined && !"(-:.,>)".includes(c.peek()!)) c.pos++;
    if (c.pos === start) c.fail("any non reserved character different from: .,>()");
    return c.text.slice(start, c.pos).trim();
  };
  const parts = [keyPart()];
  for (;;) {
    const save = c.pos;
    if (!dash(c)) break;
    const more = c.attempt(keyPart);
    if (more === undefined) {
      c.pos = save;
      break;
    }
    parts.push(more);
  }
  return parts.join("-");
}

function jsonPath(c: Cursor): JsonOp[] {
  const ops: JsonOp[] = [];
  for (;;) {
    let arrow: JsonOp["arrow"];
    if (c.lookingAt("->>")) arrow = "->>";
    else if (c.lookingAt("->")) arrow = "->";
    else {
      c.attempt(() => c.fail('"->>"'));
      c.attempt(() => c.fail('"->"'));
      return ops;
    }
    c.pos += arrow.length;
    const index = c.attempt(() => {
      let s = c.peek() === "-" ? "-" : "+";
      if (s === "-") c.pos++;
      const start = c.pos;
      while (c.peek() !== undefined && /[0-9]/.test(c.peek()!)) c.pos++;
      if (c.pos === start) c.fail("digit");
      s += c.text.slice(start, c.pos);
      if (!(c.lookingAt("->") || c.lookingAt("::") || c.lookingAt(".") || c.lookingAt(",") || c.atEnd())) {
        c.fail('"->", "::", ".", "," or end of input');
      }
      return s;
    });
    if (index !== undefined) ops.push({ arrow, key: index, index: true });
    else ops.push({ arrow, key: jsonKeyName(c), index: false });
  }
}

function fieldP(c: Cursor): Field {
  c.ws();
  const name = fieldNameP(c);
  const json = jsonPath(c);
  c.ws();
  return { name, json };
}

// "alias:" (one colon, not the "::" of a cast).
function aliasP(c: Cursor): string | undefined {
  return c.attempt(() => {
    const a = fieldNameP(c);
    c.char(":");
    if (c.peek() === ":") c.fail(null);
    return a;
  });
}

function castP(c: Cursor): string | undefined {
  if (!c.lookingAt("::")) {
    c.attempt(() => c.fail('"::"'));
    return undefined;
  }
  c.pos += 2;
  return identifier(c);
}

function selectEnd(c: Cursor): void {
  if (c.peek() === ")" || c.peek() === "," || c.atEnd()) return;
  c.fail('")", "," or end of input');
}

function embedParams(c: Cursor): { hint?: string; join?: "inner" | "left" } {
  const out: { hint?: string; join?: "inner" | "left" } = {};
  for (let i = 0; i < 2; i++) {
    if (c.peek() !== "!") {
      c.attempt(() => c.fail('"!"'));
      break;
    }
    c.pos++;
    if (c.attempt(() => c.string("left")) !== undefined) out.join ??= "left";
    else if (c.attempt(() => c.string("inner")) !== undefined) out.join ??= "inner";
    else out.hint ??= fieldNameP(c);
  }
  return out;
}

function selectTree(c: Cursor): SelectItem {
  const spreadOrEmbed = c.attempt(() => {
    c.ws();
    const spread = c.lookingAt("...");
    if (spread) c.pos += 3;
    const alias = spread ? undefined : aliasP(c);
    const name = fieldNameP(c);
    if (!spread && name === "count") c.fail(null);
    const params = embedParams(c);
    if (c.peek() !== "(") c.fail('"("');
    c.pos++;
    const children = selectForest(c);
    c.char(")");
    c.ws();
    return { kind: "embed" as const, name, alias, hint: params.hint, join: params.join, spread, children };
  });
  if (spreadOrEmbed) return spreadOrEmbed;
  c.ws();
  if (c.peek() === "*") {
    const star = c.attempt(() => {
      c.pos++;
      selectEnd(c);
      return { kind: "star" as const };
    });
    if (star) {
      c.ws();
      return star;
    }
  }
  const count = c.attempt(() => {
    const alias = aliasP(c);
    c.string("count()");
    const cast = castP(c);
    selectEnd(c);
    return { kind: "count" as const, alias, cast };
  });
  if (count) {
    c.ws();
    return count;
  }
  const alias = aliasP(c);
  const field = fieldP(c);
  const cast = castP(c);
  const aggregate = c.attempt(() => {
    c.char(".");
    for (const a of ["sum", "avg", "count", "max", "min"]) {
      if (c.attempt(() => c.string(a)) !== undefined) {
        c.string("()");
        return a;
      }
    }
    return c.fail("aggregate function");
  });
  const aggregateCast = aggregate ? castP(c) : undefined;
  selectEnd(c);
  c.ws();
  return { kind: "field", field, cast, alias, aggregate, aggregateCast };
}

function selectForest(c: Cursor): SelectItem[] {
  const items: SelectItem[] = [];
  if (c.atEnd() || c.peek() === ")" || c.peek() === ",") {
    // An empty list selects nothing (what follows is not read).
    return items;
  }
  items.push(selectTree(c));
  for (;;) {
    const save = c.pos;
    c.ws();
    if (c.peek() !== ",") {
      c.pos = save;
      c.attempt(() => c.fail('","'));
      return items;
    }
    c.pos++;
    c.ws();
    items.push(selectTree(c));
  }
}

export function parseSelect(text: string): SelectItem[] {
  return run("select parameter", text, selectForest);
}

function delimiter(c: Cursor): void {
  c.char(".", "delimiter (.)");
}

function listValue(c: Cursor): string[] {
  c.ws();
  c.char("(");
  c.ws();
  const values: string[] = [];
  const element = (): string => {
    const quoted = c.attempt(() => {
      const v = quotedValue(c);
      if (c.peek() !== undefined && c.peek() !== "," && c.peek() !== ")") c.fail(null);
      return v;
    });
    if (quoted !== undefined) return quoted;
    const start = c.pos;
    while (c.peek() !== undefined && c.peek() !== "," && c.peek() !== ")") c.pos++;
    return c.text.slice(start, c.pos);
  };
  values.push(element());
  while (c.peek() === ",") {
    c.pos++;
    values.push(element());
  }
  c.ws();
  c.char(")");
  c.ws();
  return values;
}

const SIMPLE_OPS: SimpleOperator[] = ["neq", "cs", "cd", "ov", "sl", "sr", "nxr", "nxl", "adj"];
const QUANT_OPS: QuantOperator[] = ["eq", "gte", "gt", "lte", "lt", "like", "ilike", "match", "imatch"];
const IS_VALUES: IsValue[] = ["null", "not_null", "true", "false", "unknown"];
const FTS_OPS: FtsOperator[] = ["fts", "plfts", "phfts", "wfts"];

function opExpr(c: Cursor, singleValue: (c: Cursor) => string): OpExpr {
  const not = c.attempt(() => {
    c.string("not");
    delimiter(c);
    return true;
  }) ?? false;
  const start = c.pos;
  const operation =
    c.attempt((): Operation => {
      c.string("in", false, true);
      delimiter(c);
      return { op: "in", values: listValue(c) };
    }) ??
    c.attempt((): Operation => {
      c.string("is", false, true);
      delimiter(c);
      for (const v of IS_VALUES) {
        if (c.attempt(() => c.string(v, true, true)) !== undefined) return { op: "is", value: v };
      }
      return c.fail("isVal: (null, not_null, true, false, unknown)");
    }) ??
    c.attempt((): Operation => {
      c.string("isdistinct", false, true);
      delimiter(c);
      return { op: "isdistinct", value: singleValue(c) };
    }) ??
    c.attempt((): Operation => {
      const operator = FTS_OPS.find((o) => c.attempt(() => c.string(o, false, true)) !== undefined);
      if (!operator) return c.fail(null);
      const lang = c.attempt(() => {
        c.char("(");
        const l = identifier(c);
        c.char(")");
        return l;
      });
      delimiter(c);
      return { op: "fts", operator, lang, value: singleValue(c) };
    }) ??
    c.attempt((): Operation => {
      const operator = SIMPLE_OPS.find((o) => c.attempt(() => c.string(o, false, true)) !== undefined);
      if (!operator) return c.fail(null);
      delimiter(c);
      return { op: "simple", operator, value: singleValue(c) };
    }) ??
    c.attempt((): Operation => {
      const operator = QUANT_OPS.find((o) => c.attempt(() => c.string(o, false, true)) !== undefined);
      if (!operator) return c.fail(null);
      const quantifier = c.attempt(() => {
        c.char("(");
        const q = c.attempt(() => c.string("any")) ?? c.string("all");
        c.char(")");
        return q as "any" | "all";
      });
      delimiter(c);
      return { op: "quant", operator, quantifier, value: singleValue(c) };
    });
  if (!operation) {
    if (!not) c.attempt(() => c.fail('"not"', start));
    return c.fail("operator (eq, gt, ...)", start);
  }
  return { not, operation };
}

function restOfInput(c: Cursor): string {
  const v = c.text.slice(c.pos);
  c.pos = c.text.length;
  return v;
}

// The value of a filter in a query parameter; for a function called with
// GET, a value without an operator is an argument instead (null here).
export function parseFilterValue(text: string, argumentAllowed: boolean): OpExpr | null {
  if (argumentAllowed) {
    try {
      return run("filter", text, (c) => opExpr(c, restOfInput));
    } catch (e) {
      if (e instanceof GrammarError) return null;
      throw e;
    }
  }
  return run("filter", text, (c) => opExpr(c, restOfInput));
}

// A filter's key: an embedding path and the field, e.g. "tracks.title".
export function parseTreePath(text: string): { path: string[]; field: Field } {
  return run("tree path", text, (c) => {
    const names = [fieldNameP(c)];
    while (c.peek() === ".") {
      c.pos++;
      names.push(fieldNameP(c));
    }
    const json = jsonPath(c);
    return { path: names.slice(0, -1), field: { name: names[names.length - 1], json } };
  });
}

// The key of an "or"/"and" parameter: its embedding path, the operator and
// whether it is negated ("not.or", "tracks.or").
export function parseLogicKey(text: string): { path: string[]; op: "and" | "or"; not: boolean } {
  return run("logic path", text, (c) => {
    const names = [fieldNameP(c)];
    while (c.peek() === ".") {
      c.pos++;
      names.push(fieldNameP(c));
    }
    const op = names[names.length - 1] as "and" | "or";
    const rest = names.slice(0, -1);
    return { path: rest.filter((n) => n !== "not"), op, not: rest.includes("not") };
  });
}

function logicSingleValue(c: Cursor): string {
  const quoted = c.attempt(() => {
    const v = quotedValue(c);
    if (c.peek() !== undefined && c.peek() !== "," && c.peek() !== ")") c.fail(null);
    return v;
  });
  if (quoted !== undefined) return quoted;
  const array = c.attempt(() => {
    const start = c.pos;
    c.char("{");
    while (c.peek() !== undefined && c.peek() !== "{" && c.peek() !== "}") c.pos++;
    c.char("}");
    return c.text.slice(start, c.pos);
  });
  if (array !== undefined) return array;
  const start = c.pos;
  while (c.peek() !== undefined && c.peek() !== "," && c.peek() !== ")") c.pos++;
  return c.text.slice(start, c.pos);
}

function logicTree(c: Cursor): LogicTree {
  const stmt = c.attempt((): LogicTree => {
    const field = fieldP(c);
    delimiter(c);
    return { kind: "filter", filter: { field, expr: opExpr(c, logicSingleValue) } };
  });
  if (stmt) return stmt;
  const not = c.attempt(() => {
    c.string("not", false, true);
    delimiter(c);
    return true;
  }) ?? false;
  if (!not) c.attempt(() => c.fail("negation operator (not)"));
  const op = c.attempt(() => c.string("and", false, true)) ?? c.attempt(() => c.string("or", false, true));
  if (!op) c.fail("logic operator (and, or)");
  c.ws();
  c.char("(");
  c.ws();
  const children = [logicTree(c)];
  for (;;) {
    c.ws();
    if (c.peek() !== ",") break;
    c.pos++;
    c.ws();
    children.push(logicTree(c));
  }
  c.ws();
  c.char(")");
  c.ws();
  return { kind: "logic", not, op: op as "and" | "or", children };
}

// The value of an "or"/"and" parameter, e.g. "(a.eq.1,b.gt.2)". It is read
// as "or(a.eq.1,b.gt.2)", so a failure's column counts the operator too.
export function parseLogicValue(op: "and" | "or", not: boolean, value: string): LogicTree {
  const c = new Cursor(`${not ? "not." : ""}${op}${value}`);
  try {
    return logicTree(c);
  } catch (e) {
    if (e instanceof Backtrack) throw c.error("logic tree", value);
    throw e;
  }
}

function orderTermP(c: Cursor): OrderTerm {
  const direction = (): OrderTerm["direction"] => {
    for (const d of ["asc", "desc"] as const) {
      const ok = c.attempt(() => {
        delimiter(c);
        c.string(d);
        return d;
      });
      if (ok) return ok;
    }
    return undefined;
  };
  const nulls = (): OrderTerm["nulls"] => {
    for (const [s, v] of [["nullsfirst", "first"], ["nullslast", "last"]] as const) {
      const ok = c.attempt(() => {
        delimiter(c);
        c.string(s);
        return v;
      });
      if (ok) return ok;
    }
    return undefined;
  };
  const end = (): void => {
    if (c.peek() !== "," && !c.atEnd()) c.fail('"," or end of input');
  };
  const related = c.attempt((): OrderTerm => {
    const relation = fieldNameP(c);
    c.char("(");
    const field = fieldP(c);
    c.char(")");
    const dir = direction();
    const n = nulls();
    end();
    return { relation, field, direction: dir, nulls: n };
  });
  if (related) return related;
  const field = fieldP(c);
  const dir = direction();
  const n = nulls();
  end();
  return { field, direction: dir, nulls: n };
}

export function parseOrder(text: string): OrderTerm[] {
  return run("order", text, (c) => {
    const terms: OrderTerm[] = [];
    c.ws();
    terms.push(orderTermP(c));
    c.ws();
    while (c.peek() === ",") {
      c.pos++;
      c.ws();
      terms.push(orderTermP(c));
      c.ws();
    }
    return terms;
  });
}

function columnList(c: Cursor): string[] {
  const names = [fieldNameP(c)];
  for (;;) {
    c.ws();
    if (c.peek() !== ",") return names;
    c.pos++;
    c.ws();
    names.push(fieldNameP(c));
  }
}

export function parseColumns(text: string): string[] {
  return run("columns parameter", text, columnList);
}

export function parseOnConflict(text: string): string[] {
  return run("on_conflict parameter", text, columnList);
}
