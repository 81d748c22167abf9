// Lines of what happens in the page, sent to the program's debug command.
// Never fails and never waits: outside the desktop app every line is
// dropped.

import { invokeCommand, isNativeShell } from "@/lib/native";

export function logDebug(line: string): void {
  if (!isNativeShell()) return;
  invokeCommand("debug_log", { message: line }).catch(() => {});
}

// One argument of console.error as a log line shows it.
export function describeArgument(a: unknown): string {
  if (a instanceof Error) return a.stack ?? `${a.name}: ${a.message}`;
  return String(a);
}
