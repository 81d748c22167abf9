// Requests of the share dialogs to the web site's API (through the page's
// API bridge, which adds the user's token). An answer that cannot be read
// as JSON counts as an empty object; a request that cannot be sent at all
// is `unreachable`.

export type ApiAnswer<T> = { unreachable: true } | { unreachable: false; ok: boolean; status: number; data: T & { error?: string } };

export async function siteApi<T = Record<string, unknown>>(method: string, path: string, body?: unknown): Promise<ApiAnswer<T>> {
  let r: Response;
  try {
    r = await fetch(path, {
      method,
      ...(body === undefined ? {} : { headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) }),
    });
  } catch {
    return { unreachable: true };
  }
  let data: unknown = {};
  try {
    data = await r.json();
  } catch {
    data = {};
  }
  if (!data || typeof data !== "object" || Array.isArray(data)) data = {};
  return { unreachable: false, ok: r.ok, status: r.status, data: data as T & { error?: string } };
}

export const errorText = (data: { error?: unknown }, fallback: string) =>
  typeof data.error === "string" && data.error !== "" ? data.error : fallback;
