// Set-up shared by the unit tests of the dialogs that talk to the site's
// API: fetch replaced by a stub that records each request and hands it to
// the test's answer.

import { vi } from "vitest";

export type SentRequest = { method: string; url: string; body: unknown };
export type Answerer = (method: string, url: string, body: unknown) => Response | Promise<Response>;

// Installs the stub on globalThis.fetch and returns the list it records
// into, in the order sent (the body parsed from its JSON text). A throw or
// rejection of `answer` is what fetch itself then throws.
export function stubFetch(answer: Answerer): SentRequest[] {
  const requests: SentRequest[] = [];
  globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    requests.push({ method, url: String(input), body });
    return answer(method, String(input), body);
  }) as typeof fetch;
  return requests;
}

// A JSON answer of the site.
export const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status });
