// The opener plugin: hands an http, https, mailto or tel address to the
// desktop's default handler (the browser, the mail program).

import { invoke } from "./core";

export async function openUrl(url: string): Promise<void> {
  await invoke<null>("plugin:opener|open_url", { url });
}
