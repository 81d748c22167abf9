// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ProgressEvent } from "./update";

let native = true;
let offers: (ReturnType<typeof offer> | null | Error)[] = [];
const relaunch = vi.fn(async () => {});
vi.mock("@/lib/native", () => ({ isNativeShell: () => native }));
vi.mock("@/lib/shell/updater", () => ({
  check: vi.fn(async () => {
    const next = offers.length > 1 ? offers.shift()! : offers[0];
    if (next instanceof Error) throw next;
    return next ?? null;
  }),
}));
vi.mock("@/lib/shell/process", () => ({ relaunch }));
const { UpdatePrompt } = await import("./UpdatePrompt");

// An update whose install the test steps through: `emit` sends progress,
// `finish` ends the call (or fails it with a message).
function offer(version: string) {
  let emit: (e: ProgressEvent) => void = () => {};
  let finish: (failure?: string) => void = () => {};
  const o = {
    version,
    installs: 0,
    downloadAndInstall: (onEvent: (e: ProgressEvent) => void) =>
      new Promise<void>((resolve, reject) => {
        o.installs++;
        emit = onEvent;
        finish = (failure) => (failure === undefined ? resolve() : reject(new Error(failure)));
      }),
    emit: (e: ProgressEvent) => act(() => emit(e)),
    finish: (failure?: string) => act(async () => finish(failure)),
  };
  return o;
}

const card = () => screen.queryByRole("status");
const text = () => card()?.textContent ?? null;
const after = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const HOURS6 = 21_600_000;

beforeEach(() => {
  vi.useFakeTimers();
  native = true;
  relaunch.mockClear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the update prompt", () => {
  it("checks 3 s after start and every six hours; Later hides a version until a newer one is offered", async () => {
    const v9 = offer("0.1.9");
    offers = [v9];
    render(<UpdatePrompt />);
    await after(2_999);
    expect(card()).toBeNull();
    await after(1);
    expect(text()).toBe("Sonvex 0.1.9 is availableUpdate now? Sonvex restarts when it’s done.LaterUpdate now");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(card()).toBeNull();
    await after(HOURS6);
    expect(card()).toBeNull();
    offers = [offer("0.1.10")];
    await after(HOURS6);
    expect(text()).toContain("Sonvex 0.1.10 is available");
  });

  it("shows nothing when no newer version is offered, the check fails, or the page is not in the app", async () => {
    offers = [null, new Error("Couldn't check for updates: HTTP status 404")];
    render(<UpdatePrompt />);
    await after(3_000);
    await after(HOURS6);
    expect(card()).toBeNull();
    cleanup();
    native = false;
    offers = [offer("0.1.9")];
    render(<UpdatePrompt />);
    await after(HOURS6);
    expect(card()).toBeNull();
  });

  it("downloads with progress capped at 100 %, undisturbed by a check meanwhile, then restarts", async () => {
    const v9 = offer("0.1.9");
    offers = [v9];
    render(<UpdatePrompt />);
    await after(3_000);
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    const bar = () => card()!.querySelector("[data-progress]")!.getAttribute("data-progress");
    expect(text()).toContain("Downloading…");
    expect(bar()).toBe("unknown");
    v9.emit({ event: "Started", data: { contentLength: 200_000 } });
    v9.emit({ event: "Progress", data: { chunkLength: 65_536 } });
    expect(text()).toContain("Downloading… 33%");
    offers = [offer("0.2.0")];
    await after(HOURS6);
    v9.emit({ event: "Progress", data: { chunkLength: 200_000 } });
    expect(text()).toContain("Sonvex 0.1.9 is available");
    expect(text()).toContain("Downloading… 100%");
    expect(bar()).toBe("100");
    v9.emit({ event: "Finished" });
    await v9.finish();
    expect(text()).toBe("Restarting Sonvex…Almost there.");
    expect(relaunch).toHaveBeenCalledTimes(1);
  });

  it("without a length, or with 0, pulses; a failure shows the updater's message and can be tried again or postponed", async () => {
    const v9 = offer("0.1.9");
    offers = [v9];
    render(<UpdatePrompt />);
    await after(3_000);
    fireEvent.click(screen.getByRole("button", { name: "Update now" }));
    v9.emit({ event: "Started", data: { contentLength: 0 } });
    v9.emit({ event: "Progress", data: { chunkLength: 4096 } });
    expect(text()).toContain("Downloading…");
    expect(text()).not.toContain("%");
    await v9.finish("The update's signature is not valid: the package does not match it. The update was not installed.");
    expect(text()).toContain("The update didn’t finish. The update's signature is not valid: the package does not match it. The update was not installed.");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(v9.installs).toBe(2);
    await v9.finish("Couldn't download the update: HTTP status 500");
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(card()).toBeNull();
    expect(relaunch).not.toHaveBeenCalled();
  });
});
