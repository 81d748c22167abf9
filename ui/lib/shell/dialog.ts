// The dialog plugin: the file and folder chooser, modal over the window.
// Settles with the chosen path (a list with `multiple`), or null when the
// user cancelled.

import { invoke } from "./core";

export type DialogFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
};

export async function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}
