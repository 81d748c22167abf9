// The realtime face, /realtime/v1/websocket: the channel protocol that
// realtime-js speaks (join, leave, heartbeats, access_token updates), with
// postgres_changes subscriptions. Every committed row change of a published
// table reaches a channel only when one of its subscriptions matches and the
// subscriber's row-level security admits the row; a socket gets its changes
// in commit order.
import { createHash } from "node:crypto";
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, WebSocket, type RawData } from "ws";
import type { Router } from "../http/router.js";
import type { Services } from "../services.js";
import { API_ROLES, type ApiRole, type Change, type Database } from "../db/database.js";
import type { JwtClaims } from "../jwt.js";
import { decodeFrame, encodeFrame, vsnOf, type Frame, type Vsn } from "./protocol.js";
import { FilterError, parseFilter, type Filter } from "./filters.js";
import { admitted, filterProblem, isPublished, tableColumns, type Column } from "./visibility.js";

// Takes an upgrade request it serves (true) or leaves it (false).
export type UpgradeHandler = (req: IncomingMessage, socket: Duplex, head: Buffer) => boolean;

const PATH = /^\/realtime\/v1\/websocket\/?$/;
// What one socket may hold and ask for, as the hosted service caps a
// client: channels at once, and joins in any second.
export const MAX_CHANNELS_PER_SOCKET = 100;
export const MAX_JOINS_PER_SECOND = 100;
const EVENTS = new Set(["*", "INSERT", "UPDATE", "DELETE"]);

interface Subscription {
  id: number;
  event: string;
  schema: string;
  table?: string;
  filter?: Filter;
  // As the client sent it, echoed in the join reply.
  params: Record<string, unknown>;
}

interface Identity {
  token: string;
  role: ApiRole;
  claims: JwtClaims;
  exp: number;
}

interface Channel {
  topic: string;
  joinRef: string | null;
  who: Identity;
  subscriptions: Subscription[];
}

class Connection {
  readonly channels = new Map<string, Channel>();
  private chain: Promise<void> = Promise.resolve();
  // When the socket's recent joins came (the last second's).
  joins: number[] = [];

  constructor(
    readonly ws: WebSocket,
    readonly vsn: Vsn,
    readonly apiKey: string,
  ) {}

  // Jobs of one socket (its messages and its deliveries) run one at a time.
  run(job: () => Promise<void>): Promise<void> {
    const next = this.chain.then(job).catch((e) => console.error("realtime: a socket's job failed:", e));
    this.chain = next;
    return next;
  }

  send(f: Frame): void {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(encodeFrame(this.vsn, f));
  }

  reply(f: Frame, status: "ok" | "error", response: unknown): void {
    this.send({ joinRef: f.joinRef, ref: f.ref, topic: f.topic, event: "phx_reply", payload: { status, response } });
  }
}

export function registerRealtime(_router: Router, services: Services): UpgradeHandler {
  const rt = new Realtime(services);
  return (req, socket, head) => rt.upgrade(req, socket, head);
}

class Realtime {
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  private readonly connections = new Set<Connection>();
  private unlisten: () => void;

  constructor(private readonly services: Services) {
    this.unlisten = this.listen(services.db);
    services.onReset(() => {
      for (const c of this.connections) c.ws.terminate();
      this.connections.clear();
      this.unlisten();
      this.unlisten = this.listen(services.db);
    });
  }

  upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): boolean {
    const url = new URL(req.url ?? "/", this.services.config.url);
    if (!PATH.test(url.pathname)) return false;
    const key = url.searchParams.get("apikey") ?? headerValue(req, "apikey");
    if (!key) return refuse(socket, 401, { message: "No API key found in request" });
    if (key !== this.services.config.anonKey && key !== this.services.config.serviceKey) return refuse(socket, 401, { message: "Invalid API key" });
    const vsn = vsnOf(url.searchParams.get("vsn"));
    if (!vsn) return refuse(socket, 400, { message: "unsupported protocol version" });
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = new Connection(ws, vsn, key);
      this.connections.add(conn);
      ws.on("message", (data: RawData, isBinary: boolean) => {
        if (isBinary) return;
        const frame = decodeFrame(vsn, data.toString());
        if (frame) void conn.run(() => this.onFrame(conn, frame));
      });
      ws.on("close", () => this.connections.delete(conn));
      ws.on("error", () => ws.terminate());
    });
    return true;
  }

  private listen(db: Database): () => void {
    return db.onChanges(async (changes) => {
      await Promise.all([...this.connections].map((c) => c.run(() => this.deliver(db, c, changes))));
    });
  }

  private async onFrame(conn: Connection, f: Frame): Promise<void> {
    if (f.topic === "phoenix") {
      if (f.event === "heartbeat") conn.reply(f, "ok", {});
      return;
    }
    switch (f.event) {
      case "phx_join":
        return this.join(conn, f);
      case "phx_leave": {
        const ch = conn.channels.get(f.topic);
        if (ch) conn.channels.delete(f.topic);
        conn.reply(f, "ok", {});
        return;
      }
      case "access_token":
        return this.refreshToken(conn, f);
      default: {
        // Broadcast and presence are not served; a message for a topic the
        // socket never joined is answered as unmatched.
        if (!conn.channels.has(f.topic) && f.ref !== null) conn.reply(f, "error", { reason: "unmatched topic" });
      }
    }
  }

  // An access token's subscriber, or the service's words for why not.
  private identify(token: string): { ok: true; who: Identity } | { ok: false; code: string; message: string } {
    const check = this.services.checkToken(token);
    if (!check.ok) {
      if (check.reason === "expired") {
        const exp = claimsOf(token)?.exp;
        const ago = typeof exp === "number" ? this.services.clock.nowSeconds() - exp : 0;
        return { ok: false, code: "InvalidJWTToken", message: `Token has expired ${ago} seconds ago` };
      }
      if (check.reason === "signature") return { ok: false, code: "JwtSignatureError", message: "Failed to validate JWT signature" };
      return { ok: false, code: "MalformedJWT", message: "The token provided is not a valid JWT" };
    }
    const { role, exp } = check.claims;
    if (typeof role !== "string" || typeof exp !== "number") {
      return { ok: false, code: "InvalidJWTToken", message: "Fields `role` and `exp` are required in JWT" };
    }
    if (!API_ROLES.includes(role as ApiRole)) return { ok: false, code: "Unauthorized", message: `Unknown role ${role}` };
    return { ok: true, who: { token, role: role as ApiRole, claims: check.claims, exp } };
  }

  private async join(conn: Connection, f: Frame): Promise<void> {
    if (!f.topic.startsWith("realtime:")) return conn.reply(f, "error", { reason: "unmatched topic" });
    const name = f.topic.slice("realtime:".length);
    if (name === "") return conn.reply(f, "error", { reason: "TopicNameRequired: You must provide a topic name" });
    const payload = (typeof f.payload === "object" && f.payload !== null ? f.payload : {}) as Record<string, unknown>;
    const token = typeof payload.access_token === "string" ? payload.access_token : conn.apiKey;
    const id = this.identify(token);
    if (!id.ok) return conn.reply(f, "error", { reason: `${id.code}: ${id.message}` });

    const now = Date.now();
    conn.joins = conn.joins.filter((t) => t > now - 1000);
    if (conn.joins.length >= MAX_JOINS_PER_SECOND) {
      return conn.reply(f, "error", { reason: "ClientJoinRateLimitReached: Too many joins per second" });
    }
    conn.joins.push(now);
    if (!conn.channels.has(f.topic) && conn.channels.size >= MAX_CHANNELS_PER_SOCKET) {
      return conn.reply(f, "error", { reason: "ChannelRateLimitReached: Too many channels" });
    }

    // A second join of a topic replaces the first.
    const old = conn.channels.get(f.topic);
    if (old) {
      conn.channels.delete(f.topic);
      conn.send({ joinRef: old.joinRef, ref: old.joinRef, topic: old.topic, event: "phx_close", payload: {} });
    }

    const config = (typeof payload.config === "object" && payload.config !== null ? payload.config : {}) as Record<string, unknown>;
    const entries = Array.isArray(config.postgres_changes) ? config.postgres_changes.filter((e) => e !== null) : [];
    const subscriptions: Subscription[] = [];
    let problem: string | undefined;
    for (const raw of entries) {
      const sub = toSubscription(raw);
      if (typeof sub === "string") problem ??= sub;
      else subscriptions.push(sub);
    }
    if (problem === undefined && subscriptions.length > 0) problem = await this.checkSubscriptions(subscriptions);

    const channel: Channel = { topic: f.topic, joinRef: f.joinRef ?? f.ref, who: id.who, subscriptions: problem ? [] : subscriptions };
    conn.channels.set(f.topic, channel);
    conn.reply(f, "ok", {
      postgres_changes: entries.map((raw) => ({ ...(raw as object), id: subscriptionId(raw) })),
    });
    if (entries.length > 0) {
      conn.send({
        joinRef: channel.joinRef,
        ref: null,
        topic: f.topic,
        event: "system",
        payload: problem
          ? { extension: "postgres_changes", status: "error", message: problem, channel: name }
          : { extension: "postgres_changes", status: "ok", message: "Subscribed to PostgreSQL", channel: name },
      });
    }
  }

  // Every subscribed table must be published, every filter fit its table.
  private async checkSubscriptions(subs: Subscription[]): Promise<string | undefined> {
    return this.services.db.asOwner(async (tx) => {
      for (const s of subs) {
        const unable = `Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the given connect parameters: [event: ${s.event}, schema: ${s.schema}, table: ${s.table ?? "*"}, filters: ${s.params.filter ?? "[]"}]`;
        if (s.table === undefined) continue;
        const columns = await tableColumns(tx, s.schema, s.table);
        if (columns.length === 0 || !(await isPublished(tx, s.schema, s.table))) return unable;
        if (s.filter) {
          const p = await filterProblem(tx, s.schema, s.table, columns, s.filter);
          if (p) return p;
        }
      }
      return undefined;
    });
  }

  private async refreshToken(conn: Connection, f: Frame): Promise<void> {
    const ch = conn.channels.get(f.topic);
    const token = (f.payload as { access_token?: unknown } | null)?.access_token;
    if (!ch || typeof token !== "string" || token === ch.who.token) return;
    const id = this.identify(token);
    if (!id.ok) return this.shutdown(conn, ch, id.message);
    ch.who = id.who;
  }

  // Ends a channel as the service does: a system message, then phx_close.
  private shutdown(conn: Connection, ch: Channel, message: string): void {
    conn.channels.delete(ch.topic);
    const name = ch.topic.slice("realtime:".length);
    conn.send({ joinRef: ch.joinRef, ref: null, topic: ch.topic, event: "system", payload: { extension: "system", status: "error", message, channel: name } });
    conn.send({ joinRef: ch.joinRef, ref: ch.joinRef, topic: ch.topic, event: "phx_close", payload: {} });
  }

  // Each change is judged once per socket and subscriber: the filters of
  // all the subscriber's matching channels in one check, so that a socket's
  // many channels cost the database no more than one.
  private async deliver(db: Database, conn: Connection, changes: Change[]): Promise<void> {
    for (const change of changes) {
      const bySubscriber = new Map<string, { who: Identity; channels: { ch: Channel; matching: Subscription[] }[] }>();
      for (const ch of [...conn.channels.values()]) {
        if (conn.channels.get(ch.topic) !== ch) continue;
        const matching = ch.subscriptions.filter(
          (s) => (s.event === "*" || s.event === change.type) && s.schema === change.schema && (s.table === undefined || s.table === change.table),
        );
        if (matching.length === 0) continue;
        // A token that expired while joined ends the channel.
        if (ch.who.exp <= this.services.clock.nowSeconds()) {
          this.shutdown(conn, ch, `Token has expired ${this.services.clock.nowSeconds() - ch.who.exp} seconds ago`);
          continue;
        }
        const group = bySubscriber.get(ch.who.token) ?? { who: ch.who, channels: [] };
        group.channels.push({ ch, matching });
        bySubscriber.set(ch.who.token, group);
      }
      for (const { who, channels } of bySubscriber.values()) {
        const filters = channels.flatMap((c) => c.matching.map((s) => s.filter));
        const seen = await admitted(db, change, who.role, who.claims, filters);
        if (!seen) continue;
        let at = 0;
        for (const { ch, matching } of channels) {
          const meets = seen.meets.slice(at, at + matching.length);
          at += matching.length;
          const ids = [...new Set(matching.filter((_, i) => meets[i]).map((s) => s.id))];
          if (ids.length === 0 || conn.channels.get(ch.topic) !== ch) continue;
          conn.send({ joinRef: null, ref: null, topic: ch.topic, event: "postgres_changes", payload: { ids, data: changeData(change, seen.columns) } });
        }
      }
    }
  }
}

function changeData(change: Change, columns: Column[]): Record<string, unknown> {
  const data: Record<string, unknown> = {
    schema: change.schema,
    table: change.table,
    commit_timestamp: change.committedAt,
    type: change.type,
    columns: columns.map((c) => ({ name: c.name, type: c.type })),
    errors: null,
  };
  if (change.type !== "DELETE") data.record = change.record;
  // Of the old row, only its key is told (as with row-level security on).
  if (change.type !== "INSERT") {
    const key = columns.filter((c) => c.pk).map((c) => c.name);
    data.old_record = Object.fromEntries(key.map((k) => [k, change.oldRecord?.[k] ?? null]));
  }
  return data;
}

function toSubscription(raw: unknown): Subscription | string {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return "Error parsing `postgres_changes` params";
  const p = raw as Record<string, unknown>;
  const event = typeof p.event === "string" ? p.event.toUpperCase() : undefined;
  if (!event || !EVENTS.has(event)) return `Error parsing \`event\` params: ${String(p.event)}`;
  const schema = typeof p.schema === "string" && p.schema !== "" ? p.schema : undefined;
  if (!schema) return "Error parsing `schema` params";
  const table = typeof p.table === "string" && p.table !== "" && p.table !== "*" ? p.table : undefined;
  let filter: Filter | undefined;
  if (p.filter !== undefined && p.filter !== null && p.filter !== "") {
    if (typeof p.filter !== "string" || table === undefined) return "Error parsing `filter` params";
    try {
      filter = parseFilter(p.filter);
    } catch (e) {
      return e instanceof FilterError ? e.message : "Error parsing `filter` params";
    }
  }
  return { id: subscriptionId(raw), event, schema, table, filter, params: p };
}

// A subscription's id: a hash of its parameters (equal ones share it).
function subscriptionId(raw: unknown): number {
  const canon = JSON.stringify(raw, Object.keys(raw as object).sort());
  return createHash("sha256").update(canon).digest().readUInt32BE(0) & 0x7ffffff;
}

function claimsOf(token: string): JwtClaims | undefined {
  try {
    return JSON.parse(Buffer.from(token.split(".")[1] ?? "", "base64url").toString("utf8")) as JwtClaims;
  } catch {
    return undefined;
  }
}

function headerValue(req: IncomingMessage, name: string): string | undefined {
  const v = req.headers[name];
  return Array.isArray(v) ? v[0] : v;
}

// Answers an upgrade request it will not take, as the gateway would.
function refuse(socket: Duplex, status: number, body: unknown): true {
  const text = JSON.stringify(body);
  const reason = status === 401 ? "Unauthorized" : "Bad Request";
  socket.end(
    `HTTP/1.1 ${status} ${reason}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ${Buffer.byteLength(text)}\r\nConnection: close\r\n\r\n${text}`,
  );
  return true;
}
