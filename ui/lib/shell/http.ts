// The HTTP plugin: a fetch() made by the native side, limited to the
// product web site (the access list's scope; anything else, and any
// redirect away from it, is refused with "url not allowed on the configured
// scope: <url>"). The answer is a Response like the browser's; its body
// streams from the native side piece by piece, and an AbortSignal cancels
// the request or the body.

import { invoke } from "./core";

function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(s);
}

// A multipart form written out here: WebKit cannot read back a form that
// holds a file ("Unable to read form data blob").
async function formBytes(form: FormData): Promise<{ bytes: Uint8Array; type: string }> {
  const boundary = `----SonvexForm${Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("")}`;
  const text = new TextEncoder();
  const quoted = (v: string) => v.replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");
  const parts: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    if (typeof value === "string") {
      parts.push(text.encode(`--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"\r\n\r\n${value}\r\n`));
    } else {
      const head = `--${boundary}\r\nContent-Disposition: form-data; name="${quoted(name)}"; filename="${quoted(value.name)}"\r\nContent-Type: ${value.type || "application/octet-stream"}\r\n\r\n`;
      parts.push(text.encode(head), new Uint8Array(await value.arrayBuffer()), text.encode("\r\n"));
    }
  }
  parts.push(text.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.length;
  }
  return { bytes, type: `multipart/form-data; boundary=${boundary}` };
}

// The body's bytes with the Content-Type it implies (strings, forms, blobs,
// streams), both from one serialisation: a form's boundary differs each
// time it is written.
async function serialise(body: BodyInit | null | undefined): Promise<{ bytes: Uint8Array | null; type: string | null }> {
  if (body == null) return { bytes: null, type: null };
  if (body instanceof FormData) return formBytes(body);
  const r = new Response(body);
  return { bytes: new Uint8Array(await r.arrayBuffer()), type: r.headers.get("Content-Type") };
}

type Head = { status: number; statusText: string; url: string; headers: [string, string][] };

function abortError(): Error {
  return new DOMException("The operation was aborted.", "AbortError");
}

export async function fetch(input: URL | Request | string, init?: RequestInit): Promise<Response> {
  const request = input instanceof Request ? input : null;
  const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
  const signal = init?.signal ?? request?.signal ?? null;
  if (signal?.aborted) throw abortError();

  const headers = new Headers(init?.headers ?? request?.headers);
  const rawBody = init?.body !== undefined ? init.body : request ? await request.clone().arrayBuffer() : null;
  const { bytes: body, type: implied } = await serialise(rawBody);
  if (implied && init?.body !== undefined && !headers.has("Content-Type")) headers.set("Content-Type", implied);
  const method = (init?.method ?? request?.method ?? "GET").toUpperCase();

  const rid = await invoke<number>("plugin:http|fetch", {
    url,
    method,
    headers: [...headers.entries()],
    body: body && body.length > 0 ? toBase64(body) : null,
  });

  let done = false;
  const cancel = (command: "fetch_cancel" | "fetch_cancel_body") => {
    if (done) return;
    done = true;
    void invoke(`plugin:http|${command}`, { rid }).catch(() => {});
  };
  const onAbort = () => cancel("fetch_cancel");
  signal?.addEventListener("abort", onAbort, { once: true });

  let head: Head;
  try {
    head = await invoke<Head>("plugin:http|fetch_send", { rid });
  } catch (error) {
    signal?.removeEventListener("abort", onAbort);
    if (signal?.aborted) throw abortError();
    throw error;
  }
  signal?.removeEventListener("abort", onAbort);

  const nullBody = method === "HEAD" || [101, 204, 205, 304].includes(head.status);
  let stream: ReadableStream<Uint8Array> | null = null;
  if (nullBody) {
    cancel("fetch_cancel_body");
  } else {
    stream = new ReadableStream<Uint8Array>({
      start(controller) {
        signal?.addEventListener(
          "abort",
          () => {
            cancel("fetch_cancel_body");
            controller.error(abortError());
          },
          { once: true },
        );
      },
      async pull(controller) {
        try {
          const piece = await invoke<ArrayBuffer>("plugin:http|fetch_read_body", { rid });
          if (piece.byteLength === 0) {
            done = true;
            controller.close();
          } else {
            controller.enqueue(new Uint8Array(piece));
          }
        } catch (error) {
          done = true;
          controller.error(error instanceof Error ? error : new Error(String(error)));
        }
      },
      cancel() {
        cancel("fetch_cancel_body");
      },
    });
  }

  const response = new Response(stream, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, "url", { value: head.url });
  return response;
}
