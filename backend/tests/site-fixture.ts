// Requests to the web site's stand-in as the shell's HTTP plugin sends them
// (to www.<domain>, its certificate checked against the CA file alone), and
// signed-in accounts to make them with.
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { createUser, signInTokens } from "../src/auth/admin.js";
import type { RunningBackend } from "../src/backend.js";
import { sql } from "./harness.js";

export interface Answer {
  status: number;
  body: Record<string, unknown>;
}

export function siteCall(b: RunningBackend, method: string, path: string, opts: { token?: string; body?: unknown } = {}): Promise<Answer> {
  const s = b.site;
  if (!s) throw new Error("no site");
  const payload = opts.body === undefined ? undefined : JSON.stringify(opts.body);
  const headers: Record<string, string> = { Host: `www.${s.domain}` };
  // A body goes with its length: Node sends a DELETE's body with neither
  // length nor chunks by itself.
  if (payload !== undefined) Object.assign(headers, { "Content-Type": "application/json", "Content-Length": String(Buffer.byteLength(payload)) });
  if (opts.token) headers.Authorization = `Bearer ${opts.token}`;
  return new Promise((resolve, reject) => {
    const req = request(`${s.url}${path}`, { method, headers, ca: readFileSync(s.caFile), servername: `www.${s.domain}` }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        resolve({ status: res.statusCode ?? 0, body: text === "" ? {} : JSON.parse(text) });
      });
    });
    req.on("error", reject);
    req.end(payload);
  });
}

export async function account(b: RunningBackend, name: string, username?: string) {
  const u = await createUser(b.services, { email: `${name}@example.com`, password: "correct horse" });
  if (username) await sql(b, `update public.profiles set username = $1 where id = $2`, [username, u.id]);
  const session = await signInTokens(b.services, u.id);
  return { id: u.id, email: u.email, token: session.access_token };
}

// A track row of `userId` (plain unless `encrypted`).
export async function trackOf(b: RunningBackend, userId: string, opts: { encrypted?: boolean; webCopy?: boolean; title?: string } = {}): Promise<string> {
  const rows = await sql<{ id: string }>(
    b,
    `insert into public.tracks (user_id, title, file_size, storage_path, encryption_version, web_storage_path)
     values ($1::uuid, $2, 1000, $1::text || '/' || gen_random_uuid() || $3::text, $4::int, case when $5::boolean then $1::text || '/web/x.mp3' end)
     returning id`,
    [userId, opts.title ?? "Song", opts.encrypted ? ".svxe" : ".mp3", opts.encrypted ? 1 : null, opts.webCopy === true],
  );
  return rows[0].id;
}

// A multipart form with one file part, as the page's FormData sends it.
export function siteForm(b: RunningBackend, path: string, token: string, field: string, bytes: Buffer, type: string): Promise<Answer> {
  const s = b.site;
  if (!s) throw new Error("no site");
  const boundary = "----sonvexform";
  const body = Buffer.concat([
    Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="picture"\r\nContent-Type: ${type}\r\n\r\n`),
    bytes,
    Buffer.from(`\r\n--${boundary}--\r\n`),
  ]);
  return new Promise((resolve, reject) => {
    const req = request(
      `${s.url}${path}`,
      {
        method: "POST",
        headers: { Host: `www.${s.domain}`, Authorization: `Bearer ${token}`, "Content-Type": `multipart/form-data; boundary=${boundary}`, "Content-Length": body.length },
        ca: readFileSync(s.caFile),
        servername: `www.${s.domain}`,
      },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c: Buffer) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode ?? 0, body: JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}") }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}
