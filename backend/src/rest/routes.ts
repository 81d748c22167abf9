// The REST face over tables and functions, /rest/v1/: reads, inserts,
// upserts, updates and deletes of the exposed schema's tables and views, and
// calls of its functions at /rest/v1/rpc/<name>, each run in one transaction
// under the caller's role and claims, so that row-level security decides.
import type { ServerResponse } from "node:http";
import type { Services, Caller } from "../services.js";
import type { Tx } from "../db/database.js";
import { header, HttpError, readBody, type ApiRequest, type Router } from "../http/router.js";
import { catalogOf, closest, EXPOSED_SCHEMA, type Catalog, type Column, type Relation, type RoutineInfo } from "./catalog.js";
import { fromDatabaseError, restError, SchemaMiss } from "./errors.js";
import {
  ALL_ROWS,
  appliedPreferences,
  checkProfile,
  negotiate,
  parsePrefer,
  parseQueryParams,
  restCaller,
  topLevelRange,
  wantsCount,
  type MediaChoice,
  type Preferences,
  type QueryParams,
  type RowRange,
} from "./request.js";
import { withinTimeout, workCheck, type WorkCheck } from "./work.js";
import { ident, planRead, planTarget, qualified, readStatement, nodeSql, SqlBuilder, type Source } from "./query.js";

// Request bodies: rows as the page writes them are a few kilobytes, a
// batch of key grants some hundreds.
const BODY_LIMIT = 1 << 20;

export function registerRest(router: Router, services: Services): void {
  router.add(["GET", "POST", "PUT", "PATCH", "DELETE"], "/rest/v1/rpc/:name", (req, res) => callFunction(services, req, res));
  router.add(["GET", "POST", "PUT", "PATCH", "DELETE"], "/rest/v1/:name", (req, res) => onRelation(services, req, res));
}

interface Planned {
  sql: string;
  params: unknown[];
  // Measures the pattern filters' work first (see work.ts).
  check?: WorkCheck;
}

interface ResultRow {
  body: string;
  page: number;
  total: number | null;
  location?: string | null;
}

// Plans against the cached catalog; when the plan names something unknown,
// reads the catalog again and plans once more.
async function withCatalog<T>(services: Services, plan: (catalog: Catalog) => T): Promise<T> {
  try {
    return plan(await catalogOf(services.db));
  } catch (e) {
    if (!(e instanceof SchemaMiss)) throw e;
  }
  try {
    return plan(await catalogOf(services.db, true));
  } catch (e) {
    if (e instanceof SchemaMiss) throw e.answer;
    throw e;
  }
}

function tableNotFound(catalog: Catalog, name: string): never {
  const near = closest(name, catalog.relations.keys(), 0.75);
  throw new SchemaMiss(
    restError(404, "PGRST205", `Could not find the table '${EXPOSED_SCHEMA}.${name}' in the schema cache`, null, near ? `Perhaps you meant the table '${EXPOSED_SCHEMA}.${near}'` : null),
  );
}

function relationOf(catalog: Catalog, name: string): Relation {
  return catalog.relations.get(name) ?? tableNotFound(catalog, name);
}

// Runs `fn` as the caller, in one transaction; database errors become the
// service's answers, and an HttpError thrown inside rolls the work back.
async function asCaller<T>(services: Services, caller: Caller, readOnly: boolean, fn: (tx: Tx) => Promise<T>): Promise<T> {
  try {
    return await services.db.asRole(caller.role, caller.claims, async (tx) => {
      if (readOnly) await tx.exec("set transaction read only");
      return fn(tx);
    });
  } catch (e) {
    if (e instanceof HttpError) throw e;
    throw fromDatabaseError(e, caller.role !== "anon") ?? e;
  }
}

async function runOne(tx: Tx, p: Planned): Promise<ResultRow> {
  await withinTimeout(tx, p.check);
  return (await tx.query<ResultRow>(p.sql, p.params)).rows[0];
}

function contentRange(lower: number, upper: number, total: number | null): string {
  const range = total !== 0 && lower <= upper ? `${lower}-${upper}` : "*";
  return `${range}/${total ?? "*"}`;
}

function singular(media: MediaChoice, rows: number): void {
  if (media.single && rows !== 1) {
    throw restError(406, "PGRST116", "Cannot coerce the result to a single JSON object", `The result contains ${rows} rows`);
  }
}

function send(res: ServerResponse, status: number, headers: Record<string, string>, body?: string): void {
  res.writeHead(status, headers);
  res.end(body ?? "");
}

// The answer to a read of rows (a table, a view or a function's rows):
// the range it covers, 206 when that is part of a counted whole, 416 past
// its end.
function sendRows(req: ApiRequest, res: ServerResponse, range: RowRange, media: MediaChoice, prefer: Preferences, row: ResultRow): void {
  const lower = range.lower;
  const upper = lower + row.page - 1;
  const total = row.total;
  const headers: Record<string, string> = {
    "Content-Range": contentRange(lower, upper, total),
    ...appliedPreferences(prefer, {}),
  };
  if (total !== null && lower > total) {
    const err = restError(416, "PGRST103", "Requested range not satisfiable", `An offset of ${lower} was requested, but there are only ${total} rows.`);
    send(res, 416, { ...headers, "Content-Type": "application/json; charset=utf-8" }, req.method === "HEAD" ? undefined : JSON.stringify(err.body));
    return;
  }
  const status = total !== null && row.page < total ? 206 : 200;
  send(res, status, { ...headers, "Content-Type": media.contentType }, req.method === "HEAD" ? undefined : row.body);
}

async function onRelation(services: Services, req: ApiRequest, res: ServerResponse): Promise<void> {
  const caller = restCaller(req, services);
  checkProfile(req);
  const prefer = parsePrefer(req);
  if (req.method === "PUT") {
    throw restError(405, "PGRST117", "Unsupported HTTP method: PUT", "Single-row upserts with PUT are not available in the local backend.");
  }
  const media = negotiate(req);
  const q = parseQueryParams(req.url.searchParams, false);
  const name = req.params.name;
  switch (req.method) {
    case "GET":
    case "HEAD":
      return read(services, req, res, caller, name, q, prefer, media);
    case "POST":
      return create(services, req, res, caller, name, q, prefer, media);
    default:
      return change(services, req, res, caller, name, q, prefer, media);
  }
}

async function read(
  services: Services,
  req: ApiRequest,
  res: ServerResponse,
  caller: Caller,
  name: string,
  q: QueryParams,
  prefer: Preferences,
  media: MediaChoice,
): Promise<void> {
  const range = topLevelRange(req, q);
  const planned = await withCatalog(services, (catalog): Planned => {
    const rel = relationOf(catalog, name);
    const b = new SqlBuilder();
    const root = planRead(catalog, b, { sql: qualified(name), name, columns: rel.columns, relation: name }, q, { topLevel: true, range });
    return { sql: readStatement(b, root, media, wantsCount(prefer)), params: b.params, check: workCheck(b.patterns, wantsCount(prefer) ? 2 : 1) };
  });
  const row = await asCaller(services, caller, true, async (tx) => {
    const r = await runOne(tx, planned);
    singular(media, r.page);
    return r;
  });
  sendRows(req, res, range, media, prefer, row);
}

// A request body that must be JSON: its value, to look at, and its text,
// which is what the database reads (so that numbers keep every digit).
async function jsonBody(req: ApiRequest): Promise<{ value: unknown; text: string }> {
  jsonContent(req);
  const raw = await readBody(req, BODY_LIMIT);
  const text = raw.toString("utf8");
  if (text.trim() === "") throw restError(400, "PGRST102", "Empty or invalid json");
  try {
    return { value: JSON.parse(text), text };
  } catch {
    throw restError(400, "PGRST102", "Empty or invalid json");
  }
}

// Bodies are JSON (without a Content-Type, too).
function jsonContent(req: ApiRequest): void {
  const type = (header(req, "content-type") ?? "application/json").split(";")[0].trim().toLowerCase();
  if (type !== "application/json") throw restError(400, "PGRST102", `Content-Type not acceptable: ${type}`);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function columnOf(rel: Relation, name: string): Column {
  const col = rel.columns.get(name);
  if (!col) throw new SchemaMiss(restError(400, "PGRST204", `Could not find the '${name}' column of '${rel.name}' in the schema cache`));
  return col;
}

function typedColumns(rel: Relation, names: string[]): string {
  return names.map((n) => `${ident(n)} ${columnOf(rel, n).type}`).join(", ");
}

// The rows written are read back, with the select list and its embeds,
// from the write's RETURNING rows.
// `written`: how many rows an insert may add to the relation.
function returned(catalog: Catalog, b: SqlBuilder, rel: Relation, q: QueryParams, media: MediaChoice, withClause: string, written = 0): string {
  const source: Source = { sql: `"pgrst_mut"`, name: rel.name, columns: rel.columns, relation: rel.name, measure: { sql: qualified(rel.name), extra: written } };
  const root = planRead(catalog, b, source, q, { topLevel: false, range: ALL_ROWS });
  return readStatement(b, root, media, false, withClause);
}

async function create(
  services: Services,
  req: ApiRequest,
  res: ServerResponse,
  caller: Caller,
  name: string,
  q: QueryParams,
  prefer: Preferences,
  media: MediaChoice,
): Promise<void> {
  const payload = await jsonBody(req);
  // An object is one row, an array several; anything else, none.
  const value = payload.value;
  const rows: Record<string, unknown>[] = isObject(value) ? [value] : Array.isArray(value) ? (value as Record<string, unknown>[]) : [];
  const rowsText = isObject(value) ? `[${payload.text}]` : Array.isArray(value) ? payload.text : "[]";
  let names: string[];
  if (q.columns) {
    names = q.columns;
  } else {
    names = Object.keys(rows[0] ?? {});
    const want = [...names].sort().join("\0");
    if (rows.some((r) => !isObject(r) || Object.keys(r).sort().join("\0") !== want)) {
      throw restError(400, "PGRST102", "All object keys must match");
    }
  }
  const representation = prefer.return === "representation";
  const headersOnly = prefer.return === "headers-only";
  let resolutionApplied = false;
  const planned = await withCatalog(services, (catalog): Planned => {
    const rel = relationOf(catalog, name);
    const b = new SqlBuilder();
    const body = b.param(rowsText);
    const typed = typedColumns(rel, names);
    const cols = names.map(ident).join(", ");
    let insert: string;
    if (names.length === 0) {
      insert = `INSERT INTO ${qualified(name)} SELECT FROM json_array_elements(${body}::json)`;
    } else if (prefer.missing === "default") {
      const defaults = names
        .filter((n) => rel.columns.get(n)?.default !== undefined)
        .map((n) => `${b.param(n)}::text, (${rel.columns.get(n)!.default})`);
      const merged =
        defaults.length > 0
          ? `(SELECT coalesce(jsonb_agg(jsonb_build_object(${defaults.join(", ")}) || "pgrst_e"), '[]') FROM jsonb_array_elements(${body}::jsonb) AS "pgrst_e")`
          : `${body}::jsonb`;
      insert = `INSERT INTO ${qualified(name)} (${cols}) SELECT ${cols} FROM jsonb_to_recordset(${merged}) AS "pgrst_b"(${typed})`;
    } else {
      insert = `INSERT INTO ${qualified(name)} (${cols}) SELECT ${cols} FROM json_to_recordset(${body}::json) AS "pgrst_b"(${typed})`;
    }
    const conflictCols = q.onConflict ?? rel.primaryKey;
    if (prefer.resolution && conflictCols.length > 0) {
      resolutionApplied = true;
      for (const c of conflictCols) {
        if (!rel.columns.has(c)) throw new SchemaMiss(restError(400, "42703", `column "${c}" does not exist`));
      }
      const target = conflictCols.map(ident).join(", ");
      if (prefer.resolution === "ignore-duplicates" || names.length === 0) insert += ` ON CONFLICT (${target}) DO NOTHING`;
      else insert += ` ON CONFLICT (${target}) DO UPDATE SET ${names.map((n) => `${ident(n)} = EXCLUDED.${ident(n)}`).join(", ")}`;
    }
    insert += representation || headersOnly ? ` RETURNING ${qualified(name)}.*` : " RETURNING 1";
    const withClause = `WITH "pgrst_mut" AS (${insert}) `;
    if (representation) return { sql: returned(catalog, b, rel, q, media, withClause, rows.length), params: b.params, check: workCheck(b.patterns, 1) };
    const location =
      headersOnly && rel.primaryKey.length > 0
        ? `(SELECT row_to_json("pgrst_k")::text FROM (SELECT ${rel.primaryKey.map((k) => `"pgrst_mut".${ident(k)}`).join(", ")} FROM "pgrst_mut" LIMIT 1) AS "pgrst_k")`
        : "NULL::text";
    return { sql: `${withClause}SELECT '' AS body, count(*)::int AS page, NULL::int AS total, ${location} AS location FROM "pgrst_mut"`, params: b.params };
  });
  const row = await asCaller(services, caller, false, async (tx) => {
    const r = await runOne(tx, planned);
    singular(media, r.page);
    return r;
  });
  const headers: Record<string, string> = {
    "Content-Range": contentRange(1, 0, wantsCount(prefer) ? row.page : null),
    ...appliedPreferences(prefer, { resolution: resolutionApplied, missing: true, return: true }),
  };
  if (row.location) {
    const key = JSON.parse(row.location) as Record<string, unknown>;
    const query = Object.entries(key)
      .map(([k, v]) => `${encodeURIComponent(k)}=${v === null ? "is.null" : encodeURIComponent(`eq.${String(v)}`)}`)
      .join("&");
    headers.Location = `/${name}?${query}`;
  }
  if (representation) send(res, 201, { ...headers, "Content-Type": media.contentType }, row.body);
  else send(res, 201, headers);
}

// PATCH and DELETE: the rows the top-level filters (and limit) pick.
async function change(
  services: Services,
  req: ApiRequest,
  res: ServerResponse,
  caller: Caller,
  name: string,
  q: QueryParams,
  prefer: Preferences,
  media: MediaChoice,
): Promise<void> {
  const update = req.method === "PATCH";
  // The changes: the body's object (of an array, the first one).
  let changes: Record<string, unknown> | undefined;
  let changesText = "{}";
  if (update) {
    const payload = await jsonBody(req);
    const first = Array.isArray(payload.value) ? payload.value[0] : payload.value;
    if (first !== undefined && !isObject(first)) throw restError(400, "PGRST102", "Empty or invalid json");
    changes = first ?? {};
    if (q.columns) changes = Object.fromEntries(q.columns.map((c) => [c, null]));
    changesText = Array.isArray(payload.value) ? payload.text : `[${payload.text}]`;
  }
  const limit = q.ranges.get("") ?? ALL_ROWS;
  const limited = limit.lower !== 0 || limit.upper !== Infinity;
  const representation = prefer.return === "representation";
  const planned = await withCatalog(services, (catalog): Planned => {
    const rel = relationOf(catalog, name);
    const b = new SqlBuilder();
    const target = planTarget(catalog, b, { sql: qualified(name), name, columns: rel.columns, relation: name }, q);
    const table = limited ? `"pgrst_target"` : target.alias;
    let where: string;
    if (limited) {
      target.items = [`${target.alias}.ctid`];
      target.range = limit;
      where = ` WHERE "pgrst_target".ctid IN (${nodeSql(b, target)})`;
    } else {
      where = target.where.length > 0 ? ` WHERE ${target.where.map((w) => `(${w})`).join(" AND ")}` : "";
    }
    const returning = representation ? ` RETURNING ${table}.*` : " RETURNING 1";
    let mutation: string;
    if (update) {
      const names = Object.keys(changes!);
      if (names.length === 0) {
        // Nothing to change: no rows are written, none answered.
        mutation = `SELECT ${table}.* FROM ${qualified(name)} AS ${table}${where === "" ? " WHERE false" : `${where} AND false`}`;
      } else {
        const body = b.param(changesText);
        const set = names.map((n) => `${ident(n)} = "pgrst_b".${ident(n)}`).join(", ");
        const from = ` FROM json_to_record((${body}::json)->0) AS "pgrst_b"(${typedColumns(rel, names)})`;
        mutation = `UPDATE ${qualified(name)} AS ${table} SET ${set}${from}${where}${returning}`;
      }
    } else {
      mutation = `DELETE FROM ${qualified(name)} AS ${table}${where}${returning}`;
    }
    const withClause = `WITH "pgrst_mut" AS (${mutation}) `;
    if (representation) return { sql: returned(catalog, b, rel, q, media, withClause), params: b.params, check: workCheck(b.patterns, 1) };
    return { sql: `${withClause}SELECT '' AS body, count(*)::int AS page, NULL::int AS total FROM "pgrst_mut"`, params: b.params, check: workCheck(b.patterns, 1) };
  });
  const row = await asCaller(services, caller, false, async (tx) => {
    const r = await runOne(tx, planned);
    singular(media, r.page);
    if (prefer.handling === "strict" && prefer.maxAffected !== undefined && r.page > prefer.maxAffected) {
      throw restError(400, "PGRST124", "Query result exceeds max-affected preference constraint", `The query affects ${r.page} rows`);
    }
    return r;
  });
  const total = wantsCount(prefer) ? row.page : null;
  const headers: Record<string, string> = {
    "Content-Range": update ? contentRange(0, row.page - 1, total) : contentRange(1, 0, total),
    ...appliedPreferences(prefer, { missing: update, return: true }),
  };
  if (representation) send(res, 200, { ...headers, "Content-Type": media.contentType }, row.body);
  else send(res, 204, headers);
}

function describeArgs(keys: string[]): string {
  return keys.length === 0 ? " without parameters" : `(${keys.join(", ")})`;
}

function noFunction(catalog: Catalog, name: string, keys: string[], post: boolean): never {
  const func = `${EXPOSED_SCHEMA}.${name}`;
  const searched =
    keys.length === 0 ? " without parameters" : ` with parameter${keys.length > 1 ? "s" : ""} ${keys.join(", ")}`;
  const overloads = catalog.routines.get(name);
  let hint: string | null = null;
  if (overloads && overloads.length > 0) {
    const sets = overloads.map((o) => `(${o.params.map((p) => p.name).sort().join(", ")})`);
    const best = closest(`(${keys.join(", ")})`, sets, 0) ?? sets[0];
    hint = `Perhaps you meant to call the function ${func}${best}`;
  } else {
    const near = closest(name, catalog.routines.keys(), 0.75);
    if (near) hint = `Perhaps you meant to call the function ${EXPOSED_SCHEMA}.${near}`;
  }
  throw new SchemaMiss(
    restError(
      404,
      "PGRST202",
      `Could not find the function ${func}${describeArgs(keys)} in the schema cache`,
      `Searched for the function ${func}${searched}${post ? " or with a single unnamed json/jsonb parameter" : ""}, but no matches were found in the schema cache.`,
      hint,
    ),
  );
}

function chooseRoutine(catalog: Catalog, name: string, keys: string[], post: boolean): { routine: RoutineInfo; wholeBody: boolean } {
  const overloads = catalog.routines.get(name) ?? [];
  const given = new Set(keys);
  const fits = overloads.filter(
    (r) => r.params.every((p) => p.hasDefault || given.has(p.name)) && keys.every((k) => r.params.some((p) => p.name === k)),
  );
  if (fits.length === 1) return { routine: fits[0], wholeBody: false };
  if (fits.length > 1) {
    throw restError(
      300,
      "PGRST203",
      `Could not choose the best candidate function between: ${fits
        .map((r) => `${EXPOSED_SCHEMA}.${name}(${r.params.map((p) => `${p.name} => ${p.type}`).join(", ")})`)
        .join(", ")}`,
      null,
      "Try renaming the parameters or the function itself in the database so function overloading can be resolved",
    );
  }
  if (post) {
    const single = overloads.find((r) => r.params.length === 1 && r.params[0].name === "" && ["json", "jsonb"].includes(r.params[0].type));
    if (single) return { routine: single, wholeBody: true };
  }
  return noFunction(catalog, name, keys, post);
}

async function callFunction(services: Services, req: ApiRequest, res: ServerResponse): Promise<void> {
  const caller = restCaller(req, services);
  if (!["GET", "HEAD", "POST"].includes(req.method)) {
    throw restError(405, "PGRST101", `Cannot use the ${req.method} method on RPC`);
  }
  checkProfile(req);
  const prefer = parsePrefer(req);
  const media = negotiate(req);
  const post = req.method === "POST";
  const q = parseQueryParams(req.url.searchParams, !post);
  let args: Record<string, unknown> = {};
  let rawBody = "{}";
  if (post) {
    jsonContent(req);
    const payload = await readBody(req, BODY_LIMIT);
    rawBody = payload.toString("utf8").trim() === "" ? "{}" : payload.toString("utf8");
    let parsed: unknown;
    try {
      parsed = JSON.parse(rawBody);
    } catch {
      throw restError(400, "PGRST102", "Empty or invalid json");
    }
    if (isObject(parsed)) args = parsed;
    else if (Array.isArray(parsed)) throw restError(400, "PGRST102", "Empty or invalid json");
  } else {
    for (const [k, v] of q.args) if (!(k in args)) args[k] = v;
  }
  const keys = Object.keys(args).sort();
  const range = topLevelRange(req, q);
  const name = req.params.name;
  let returnsVoid = false;
  let readOnly = true;
  const planned = await withCatalog(services, (catalog): Planned => {
    const { routine, wholeBody } = chooseRoutine(catalog, name, keys, post);
    // Reads, and functions that change nothing, run read-only.
    readOnly = !post || !routine.volatile;
    const b = new SqlBuilder();
    const fn = qualified(name);
    let call: string;
    if (wholeBody) {
      call = `SELECT "pgrst_call".* FROM ${fn}(${b.param(rawBody)}::${routine.params[0].type}) AS "pgrst_call"`;
    } else if (keys.length === 0) {
      call = `SELECT "pgrst_call".* FROM ${fn}() AS "pgrst_call"`;
    } else if (post) {
      const typed = keys.map((k) => `${ident(k)} ${routine.params.find((p) => p.name === k)!.type}`).join(", ");
      const named = keys.map((k) => `${ident(k)} := "pgrst_args".${ident(k)}`).join(", ");
      call = `SELECT "pgrst_call".* FROM json_to_record(${b.param(rawBody)}::json) AS "pgrst_args"(${typed}), LATERAL ${fn}(${named}) AS "pgrst_call"`;
    } else {
      const named = keys.map((k) => `${ident(k)} := ${b.param(String(args[k]))}`).join(", ");
      call = `SELECT "pgrst_call".* FROM ${fn}(${named}) AS "pgrst_call"`;
    }
    const callParams = b.params.length;
    const r = routine.returns;
    if (r.kind === "void") {
      returnsVoid = true;
      return { sql: `SELECT '' AS body, count(*)::int AS page, NULL::int AS total FROM (${call}) AS "pgrst_v"`, params: b.params };
    }
    if (r.kind === "scalar") call = call.replace(/ AS "pgrst_call"$/, ` AS "pgrst_call"("pgrst_scalar")`);
    let source: Source;
    let select = q;
    if (r.kind === "relation") {
      const rel = relationOf(catalog, r.relation);
      source = { sql: `"pgrst_call"`, name, columns: rel.columns, relation: r.relation };
    } else if (r.kind === "columns") {
      source = { sql: `"pgrst_call"`, name, columns: r.columns.size > 0 ? r.columns : null };
    } else {
      const scalar: Column = { name: "pgrst_scalar", type: r.type, typeName: r.type, nullable: true, generated: false };
      source = { sql: `"pgrst_call"`, name, columns: new Map([["pgrst_scalar", scalar]]) };
      select = { ...q, select: [{ kind: "field", field: { name: "pgrst_scalar", json: [] } }] };
    }
    const root = planRead(catalog, b, source, select, { topLevel: true, range });
    const shape = { single: media.single || !routine.set, stripNulls: media.stripNulls, scalar: r.kind === "scalar" };
    const withCall = `WITH "pgrst_call" AS MATERIALIZED (${call}) `;
    // The check calls the function once more, so only one that changes
    // nothing is measured; over the rows of one that does, only patterns
    // whose work grows no faster than the text are taken.
    const check = workCheck(b.patterns, wantsCount(prefer) ? 2 : 1, withCall, b.params.slice(0, callParams));
    if (check && routine.volatile) {
      if (b.patterns.some((p) => p.cost.exponent > 1)) throw restError(500, "57014", "canceling statement due to statement timeout");
      return { sql: readStatement(b, root, shape, wantsCount(prefer), withCall), params: b.params };
    }
    return { sql: readStatement(b, root, shape, wantsCount(prefer), withCall), params: b.params, check };
  });
  const row = await asCaller(services, caller, readOnly, async (tx) => {
    const r = await runOne(tx, planned);
    if (!returnsVoid) singular(media, r.page);
    return r;
  });
  if (returnsVoid) {
    send(res, 204, appliedPreferences(prefer, {}));
    return;
  }
  sendRows(req, res, range, media, prefer, row);
}
