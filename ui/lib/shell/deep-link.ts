// The deep-link plugin: the links the program was started with, and those
// that later starts hand over ("deep-link://new-url").

import { invoke } from "./core";
import { listen, type UnlistenFn } from "./event";

export async function getCurrent(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export async function onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>("deep-link://new-url", (event) => handler(event.payload));
}
