// The page's fetch for the product web site's API: a request to a path under
// "/api/" goes to the site's origin with the user's access token, inside the
// desktop app through the shell's HTTP plugin (the site is reached natively,
// within the access list's scope). Every other request is the browser's own.

import { loadBackendClient } from "@/lib/backend/client";
import { isNativeShell } from "@/lib/native";
import { siteOrigin } from "@/lib/settings";

let installed = false;

function urlText(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

export function installApiBridge(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  const browserFetch = window.fetch.bind(window);

  window.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = urlText(input);
    if (!url.startsWith("/api/")) return browserFetch(input, init);
    const request = input instanceof Request ? input : null;

    const headers = new Headers(init?.headers ?? request?.headers);
    const { data } = await (await loadBackendClient()).auth.getSession();
    const token = data.session?.access_token;
    if (token && !headers.has("Authorization")) headers.set("Authorization", `Bearer ${token}`);

    const body = init?.body !== undefined ? init.body : request ? await request.clone().arrayBuffer() : undefined;
    const method = init?.method ?? request?.method ?? "GET";
    const options: RequestInit = { ...init, method, headers, body };

    if (isNativeShell()) {
      const plugin = await import("@/lib/shell/http");
      return plugin.fetch(siteOrigin() + url, options);
    }
    return browserFetch(siteOrigin() + url, options);
  };
}
