// What a REST request asks for, read from its query string and headers:
// the select list, filters, logic trees, orders, ranges, the Prefer header,
// the media type wanted, the schema profile and the caller.
import type { Services, Caller } from "../services.js";
import { bearerToken, header, type ApiRequest } from "../http/router.js";
import {
  GrammarError,
  parseColumns,
  parseFilterValue,
  parseLogicKey,
  parseLogicValue,
  parseOnConflict,
  parseOrder,
  parseSelect,
  parseTreePath,
  type Filter,
  type LogicTree,
  type OrderTerm,
  type SelectItem,
} from "./grammar.js";
import { EXPOSED_SCHEMA } from "./catalog.js";
import { restError } from "./errors.js";

// Rows lower..upper (inclusive; upper Infinity: no end).
export interface RowRange {
  lower: number;
  upper: number;
}

export const ALL_ROWS: RowRange = { lower: 0, upper: Infinity };

export interface QueryParams {
  select: SelectItem[];
  filters: { path: string[]; filter: Filter }[];
  logic: { path: string[]; tree: LogicTree }[];
  order: { path: string[]; terms: OrderTerm[] }[];
  // Per embedding path ("" is the top level).
  ranges: Map<string, RowRange>;
  columns?: string[];
  onConflict?: string[];
  // Arguments of a function called with GET.
  args: [string, string][];
}

const RESERVED = new Set(["select", "columns", "on_conflict"]);
const RESERVED_LAST = new Set(["order", "limit", "offset", "and", "or"]);

function grammar<T>(f: () => T): T {
  try {
    return f();
  } catch (e) {
    if (e instanceof GrammarError) throw restError(400, "PGRST100", e.message, e.details);
    throw e;
  }
}

function lastWord(key: string): string {
  const parts = key.split(".");
  return parts[parts.length - 1];
}

function pathOf(key: string): string {
  return key.split(".").slice(0, -1).join(".");
}

function readInteger(v: string): number | undefined {
  return /^\s*-?\d+\s*$/.test(v) ? Number(v) : undefined;
}

export function parseQueryParams(search: URLSearchParams, functionRead: boolean): QueryParams {
  const entries = [...search.entries()];
  const first = (k: string) => entries.find(([key]) => key === k)?.[1];
  const q: QueryParams = {
    select: grammar(() => parseSelect(first("select") ?? "*")),
    filters: [],
    logic: [],
    order: [],
    ranges: new Map(),
    args: [],
  };
  const columns = first("columns");
  if (columns !== undefined) q.columns = grammar(() => parseColumns(columns));
  const onConflict = first("on_conflict");
  if (onConflict !== undefined) q.onConflict = grammar(() => parseOnConflict(onConflict));

  const limits = new Map<string, number | undefined>();
  const offsets = new Map<string, number | undefined>();
  for (const [key, value] of entries) {
    // The API key may come in the query string; the gateway takes it.
    if (RESERVED.has(key) || key === "apikey") continue;
    const word = lastWord(key);
    if (RESERVED_LAST.has(word)) {
      if (word === "order") {
        const path = grammar(() => parseTreePath(key)).path;
        q.order.push({ path, terms: grammar(() => parseOrder(value)) });
      } else if (word === "and" || word === "or") {
        const k = grammar(() => parseLogicKey(key));
        q.logic.push({ path: k.path, tree: grammar(() => parseLogicValue(k.op, k.not, value)) });
      } else if (word === "limit") {
        limits.set(pathOf(key), readInteger(value));
      } else {
        offsets.set(pathOf(key), readInteger(value));
      }
      continue;
    }
    const { path, field } = grammar(() => parseTreePath(key));
    const expr = grammar(() => parseFilterValue(value, functionRead && path.length === 0));
    if (expr === null) q.args.push([key, value]);
    else q.filters.push({ path, filter: { field, expr } });
  }

  for (const path of new Set([...limits.keys(), ...offsets.keys()])) {
    const limit = limits.get(path);
    const offset = offsets.get(path);
    const lower = offset !== undefined ? offset : 0;
    if (limit === undefined) q.ranges.set(path, { lower, upper: Infinity });
    else q.ranges.set(path, { lower, upper: lower + limit - 1 });
  }
  return q;
}

// The rows of the top level: the Range header (GET only) within the limit
// and offset. A limit of 0 asks for no rows.
export function topLevelRange(req: ApiRequest, q: QueryParams): RowRange {
  const limit = q.ranges.get("") ?? ALL_ROWS;
  if (limit.upper === limit.lower - 1) return limit;
  let wanted = ALL_ROWS;
  let headerEmpty = false;
  if (req.method === "GET") {
    const m = /^([0-9]+)-([0-9]*)$/.exec(header(req, "range") ?? "");
    if (m) {
      wanted = { lower: Number(m[1]), upper: m[2] === "" ? Infinity : Number(m[2]) };
      headerEmpty = wanted.upper < wanted.lower;
    }
  }
  const range = { lower: Math.max(wanted.lower, limit.lower), upper: Math.min(wanted.upper, limit.upper) };
  if (range.upper < range.lower || limit.upper < limit.lower || headerEmpty) {
    throw restError(
      416,
      "PGRST103",
      "Requested range not satisfiable",
      headerEmpty
        ? "The lower boundary must be lower than or equal to the upper boundary in the Range header."
        : "Limit should be greater than or equal to zero.",
    );
  }
  return range;
}

export interface Preferences {
  resolution?: "merge-duplicates" | "ignore-duplicates";
  return?: "representation" | "minimal" | "headers-only";
  count?: "exact" | "planned" | "estimated";
  missing?: "default" | "null";
  handling?: "strict" | "lenient";
  maxAffected?: number;
  invalid: string[];
}

export function parsePrefer(req: ApiRequest): Preferences {
  const raw = req.headers["prefer"];
  const values = (Array.isArray(raw) ? raw : raw ? [raw] : []).flatMap((v) => v.split(",")).map((v) => v.trim()).filter((v) => v !== "");
  const p: Preferences = { invalid: [] };
  const known: Record<string, (v: string) => void> = {
    "resolution=merge-duplicates": () => (p.resolution ??= "merge-duplicates"),
    "resolution=ignore-duplicates": () => (p.resolution ??= "ignore-duplicates"),
    "return=representation": () => (p.return ??= "representation"),
    "return=minimal": () => (p.return ??= "minimal"),
    "return=headers-only": () => (p.return ??= "headers-only"),
    "count=exact": () => (p.count ??= "exact"),
    "count=planned": () => (p.count ??= "planned"),
    "count=estimated": () => (p.count ??= "estimated"),
    "missing=default": () => (p.missing ??= "default"),
    "missing=null": () => (p.missing ??= "null"),
    "handling=strict": () => (p.handling ??= "strict"),
    "handling=lenient": () => (p.handling ??= "lenient"),
    "tx=commit": () => undefined,
    "tx=rollback": () => undefined,
    "params=single-object": () => undefined,
  };
  for (const v of values) {
    if (known[v]) known[v](v);
    else if (v.startsWith("max-affected=") && /^\d+$/.test(v.slice(13))) p.maxAffected ??= Number(v.slice(13));
    else p.invalid.push(v);
  }
  if (p.handling === "strict" && p.invalid.length > 0) {
    throw restError(400, "PGRST122", "Invalid preferences given with handling=strict", `Invalid preferences: ${p.invalid.join(", ")}`);
  }
  return p;
}

// The Preference-Applied header: the preferences honoured, in the
// service's order.
export function appliedPreferences(p: Preferences, which: { resolution?: boolean; missing?: boolean; return?: boolean }): Record<string, string> {
  const out: string[] = [];
  if (which.resolution && p.resolution) out.push(`resolution=${p.resolution}`);
  if (which.missing && p.missing) out.push(`missing=${p.missing}`);
  if (which.return && p.return) out.push(`return=${p.return}`);
  if (p.count) out.push(`count=${p.count}`);
  if (p.handling) out.push(`handling=${p.handling}`);
  if (p.handling === "strict" && p.maxAffected !== undefined) out.push(`max-affected=${p.maxAffected}`);
  return out.length > 0 ? { "Preference-Applied": out.join(", ") } : {};
}

export function wantsCount(p: Preferences): boolean {
  return p.count !== undefined;
}

export interface MediaChoice {
  single: boolean;
  stripNulls: boolean;
  contentType: string;
}

// The answer's media type from the Accept header: a JSON array (the
// default), the single object, or either without nulls.
export function negotiate(req: ApiRequest): MediaChoice {
  const accept = header(req, "accept");
  if (!accept) return { single: false, stripNulls: false, contentType: "application/json; charset=utf-8" };
  const ranges = accept
    .split(",")
    .map((part, i) => {
      const [type, ...params] = part.split(";").map((s) => s.trim());
      const q = params.find((p) => p.startsWith("q="));
      const quality = q ? Number(q.slice(2)) : 1;
      return { type: type.toLowerCase(), params: params.filter((p) => !p.startsWith("q=")), quality: Number.isFinite(quality) ? quality : 0, i };
    })
    .filter((r) => r.quality > 0)
    .sort((a, b) => b.quality - a.quality || a.i - b.i);
  for (const r of ranges) {
    const stripped = r.params.some((p) => p.replace(/\s/g, "") === "nulls=stripped");
    if (r.type === "application/json" || r.type === "*/*" || r.type === "application/*") {
      return { single: false, stripNulls: false, contentType: "application/json; charset=utf-8" };
    }
    if (r.type === "application/vnd.pgrst.array+json" || r.type === "application/vnd.pgrst.array") {
      return {
        single: false,
        stripNulls: stripped,
        contentType: stripped ? "application/vnd.pgrst.array+json; nulls=stripped; charset=utf-8" : "application/json; charset=utf-8",
      };
    }
    if (r.type === "application/vnd.pgrst.object+json" || r.type === "application/vnd.pgrst.object") {
      return {
        single: true,
        stripNulls: stripped,
        contentType: stripped ? "application/vnd.pgrst.object+json; nulls=stripped; charset=utf-8" : "application/vnd.pgrst.object+json; charset=utf-8",
      };
    }
  }
  throw restError(406, "PGRST107", `None of these media types are available: ${ranges.map((r) => [r.type, ...r.params].join(";")).join(", ")}`);
}

// Only the exposed schema may be asked for, by Accept-Profile (reads) or
// Content-Profile (writes).
export function checkProfile(req: ApiRequest): void {
  const name = ["GET", "HEAD"].includes(req.method) ? "accept-profile" : "content-profile";
  const profile = header(req, name);
  if (profile !== undefined && profile !== EXPOSED_SCHEMA) {
    throw restError(406, "PGRST106", `Invalid schema: ${profile}`, null, `Only the following schemas are exposed: ${EXPOSED_SCHEMA}`);
  }
}

function jwtError(code: string, message: string): never {
  throw restError(401, code, message, null, null, {
    "WWW-Authenticate": `Bearer error="invalid_token", error_description=${JSON.stringify(message)}`,
  });
}

// The caller: the bearer token's role and claims (checked: signature,
// expiry, role), the anonymous role without one.
export function restCaller(req: ApiRequest, services: Services): Caller {
  services.requireApiKey(req);
  const auth = header(req, "authorization");
  const token = bearerToken(req);
  if (auth !== undefined && /^bearer\s*$/i.test(auth.trim())) jwtError("PGRST301", "Empty JWT is sent in Authorization header");
  if (!token) return { role: "anon", claims: { role: "anon" } };
  const parts = token.split(".").length;
  if (parts !== 3) jwtError("PGRST301", `Expected 3 parts in JWT; got ${parts}`);
  const check = services.checkToken(token);
  if (!check.ok) {
    if (check.reason === "expired") jwtError("PGRST303", "JWT expired");
    jwtError("PGRST301", "JWT cryptographic operation failed");
  }
  const role = check.claims.role ?? "anon";
  if (role !== "anon" && role !== "authenticated" && role !== "service_role") {
    throw restError(401, "22023", `role "${String(role)}" does not exist`, null, null, { "WWW-Authenticate": "Bearer" });
  }
  return { role, claims: { ...check.claims, role }, token: role === "authenticated" ? token : undefined };
}
