// The process plugin: starts the program afresh (after an update, from the
// new program file).

import { invoke } from "./core";

export async function relaunch(): Promise<void> {
  await invoke<null>("plugin:process|restart");
}
