// A small router for the backend's HTTP faces: routes by method and path
// pattern (":name" takes one segment, "*name" the rest), request bodies read
// on demand with a size limit, JSON answers.
import type { IncomingMessage, ServerResponse } from "node:http";

export interface ApiRequest {
  method: string;
  url: URL;
  path: string; // the decoded path, without the query
  headers: IncomingMessage["headers"];
  params: Record<string, string>;
  raw: IncomingMessage;
}

export type Handler = (req: ApiRequest, res: ServerResponse) => Promise<void> | void;

export interface RouteOptions {
  // Reached without an API key (browser redirects, public and signed
  // storage objects), as the hosted gateway lets them through.
  open?: boolean;
}

interface Route {
  methods: string[];
  pattern: RegExp;
  names: string[];
  handler: Handler;
  options: RouteOptions;
}

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: unknown,
    readonly headers: Record<string, string> = {},
  ) {
    super(typeof body === "object" && body && "message" in body ? String((body as { message: unknown }).message) : `HTTP ${status}`);
  }
}

export class Router {
  private routes: Route[] = [];

  add(methods: string | string[], pattern: string, handler: Handler, options: RouteOptions = {}): void {
    const names: string[] = [];
    const source = pattern
      .split("/")
      .map((seg) => {
        if (seg.startsWith(":")) {
          names.push(seg.slice(1));
          return "([^/]+)";
        }
        if (seg.startsWith("*")) {
          names.push(seg.slice(1));
          return "(.+)";
        }
        return seg.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
      })
      .join("/");
    this.routes.push({
      methods: (Array.isArray(methods) ? methods : [methods]).map((m) => m.toUpperCase()),
      pattern: new RegExp(`^${source}/?$`),
      names,
      handler,
      options,
    });
  }

  // The route for a request: a match, a path known under other methods, or
  // nothing.
  match(method: string, path: string): { route: Route; params: Record<string, string> } | "method" | null {
    let pathKnown = false;
    for (const r of this.routes) {
      const m = r.pattern.exec(path);
      if (!m) continue;
      pathKnown = true;
      if (!r.methods.includes(method) && !(method === "HEAD" && r.methods.includes("GET"))) continue;
      const params: Record<string, string> = {};
      r.names.forEach((n, i) => (params[n] = m[i + 1]));
      return { route: r, params };
    }
    return pathKnown ? "method" : null;
  }
}

export function sendJson(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}): void {
  const text = body === undefined ? "" : JSON.stringify(body);
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", ...headers });
  res.end(text);
}

export function sendEmpty(res: ServerResponse, status: number, headers: Record<string, string> = {}): void {
  res.writeHead(status, headers);
  res.end();
}

// The whole body, or an HttpError 413 once it passes `limit` bytes.
export async function readBody(req: ApiRequest, limit: number, tooLarge: unknown = { message: "Payload too large" }): Promise<Buffer> {
  const declared = Number(req.headers["content-length"] ?? "NaN");
  if (Number.isFinite(declared) && declared > limit) throw new HttpError(413, tooLarge);
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req.raw) {
    size += (chunk as Buffer).length;
    if (size > limit) throw new HttpError(413, tooLarge);
    chunks.push(chunk as Buffer);
  }
  return Buffer.concat(chunks);
}

// The body as JSON; an empty body is `undefined`. Malformed JSON is the
// caller's HttpError.
export async function readJson(req: ApiRequest, limit: number, malformed: unknown): Promise<unknown> {
  const body = await readBody(req, limit);
  if (body.length === 0) return undefined;
  try {
    return JSON.parse(body.toString("utf8"));
  } catch {
    throw new HttpError(400, malformed);
  }
}

export function header(req: ApiRequest, name: string): string | undefined {
  const v = req.headers[name.toLowerCase()];
  return Array.isArray(v) ? v[0] : v;
}

export function bearerToken(req: ApiRequest): string | undefined {
  const auth = header(req, "authorization");
  const m = auth ? /^Bearer\s+(\S+)\s*$/i.exec(auth) : null;
  return m ? m[1] : undefined;
}
