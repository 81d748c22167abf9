// The application plugin: the version of the running program.

import { invoke } from "./core";

export async function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
