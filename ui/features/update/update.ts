// The update prompt's state and what its card says in each.

export const FIRST_CHECK_MS = 3_000;
export const CHECK_EVERY_MS = 21_600_000;

// What the page uses of an update on offer.
export type Offer = { version: string; downloadAndInstall(onEvent: (e: ProgressEvent) => void): Promise<void> };
export type ProgressEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export type UpdateState =
  | { kind: "idle" }
  | { kind: "available"; update: Offer }
  | { kind: "downloading"; update: Offer; done: number; total: number | null }
  | { kind: "restarting" }
  | { kind: "failed"; update: Offer; message: string };

// A check's answer is taken only while nothing else is under way.
export const afterCheck = (state: UpdateState, update: Offer | null): UpdateState =>
  update && (state.kind === "idle" || state.kind === "available") ? { kind: "available", update } : state;

export function percentage(done: number, total: number | null): number | null {
  if (total === null || total === 0) return null;
  return Math.min(100, Math.round((done / total) * 100));
}

export function withEvent(state: { done: number; total: number | null }, e: ProgressEvent): { done: number; total: number | null } {
  if (e.event === "Started") return { done: state.done, total: e.data.contentLength ?? null };
  if (e.event === "Progress") return { done: state.done + e.data.chunkLength, total: state.total };
  return state;
}

export const isShown = (state: UpdateState, dismissed: string | null) =>
  state.kind !== "idle" && !(state.kind === "available" && state.update.version === dismissed);

export function cardTitle(state: UpdateState): string {
  if (state.kind === "restarting") return "Restarting Sonvex…";
  if (state.kind === "idle") return "";
  return `Sonvex ${state.update.version} is available`;
}

export function cardSubtitle(state: UpdateState): string {
  switch (state.kind) {
    case "available":
      return "Update now? Sonvex restarts when it’s done.";
    case "downloading": {
      const p = percentage(state.done, state.total);
      return p === null ? "Downloading…" : `Downloading… ${p}%`;
    }
    case "restarting":
      return "Almost there.";
    case "failed":
      return `The update didn’t finish. ${state.message}`;
    default:
      return "";
  }
}

export const failureText = (e: unknown) => (e instanceof Error ? e.message : String(e));
