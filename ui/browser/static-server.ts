// Serves the export built against the local backend the way the shell
// serves the embedded site: the path, then "<path>.html", then
// "<path>/index.html", and "/index.html" for anything else.
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
};

async function isFile(p: string): Promise<boolean> {
  try {
    return (await stat(p)).isFile();
  } catch {
    return false;
  }
}

export async function serveExport(root: string, port: number): Promise<Server> {
  const base = path.resolve(root);
  const server = createServer(async (req, res) => {
    let p = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (p.endsWith("/") && p !== "/") p = p.slice(0, -1);
    const rel = p.replace(/^\/+/, "") || "index.html";
    const candidates = [rel, `${rel}.html`, `${rel}/index.html`, "index.html"].map((c) => path.join(base, c));
    for (const file of candidates) {
      if (!file.startsWith(base + path.sep) && file !== base) continue;
      if (!(await isFile(file))) continue;
      res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
      res.end(await readFile(file));
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));
  return server;
}
