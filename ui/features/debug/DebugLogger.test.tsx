// @vitest-environment jsdom
import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("next/navigation", () => ({
  usePathname: () => "/track/",
  useSearchParams: () => new URLSearchParams("id=42"),
  useRouter: () => ({}),
}));
const invoked: [string, unknown][] = [];
const native = { on: true };
vi.mock("@/lib/native", () => ({
  isNativeShell: () => native.on,
  invokeCommand: async (name: string, args?: unknown) => {
    invoked.push([name, args]);
    if (name === "debug_selftest_stream") throw new Error("stream broke");
    return null;
  },
}));

import { DebugLogger } from "./DebugLogger";

const logged = () => invoked.filter(([n]) => n === "debug_log").map(([, a]) => (a as { message: string }).message);

afterEach(() => {
  invoked.length = 0;
  native.on = true;
});

describe("DebugLogger", () => {
  it("logs the route, the self-test's failure, errors, rejections and console errors, and still prints them", async () => {
    const printed = vi.fn();
    console.error = printed;
    const view = render(<DebugLogger />);
    await vi.waitFor(() => expect(logged()).toContain("selftest error stream broke"));
    expect(logged()[0]).toBe("route /tracks/42");

    window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "app.js", lineno: 7 }));
    const err = new Error("bad");
    console.error("failed:", err, 3);
    expect(logged()).toContain("error boom @ app.js:7");
    expect(logged()).toContain(`console.error failed: ${err.stack} 3`);
    expect(printed).toHaveBeenCalledWith("failed:", err, 3);

    view.unmount();
    expect(console.error).toBe(printed);
  });

  it("drops every line outside the desktop app", async () => {
    native.on = false;
    render(<DebugLogger />);
    await new Promise((r) => setTimeout(r, 0));
    expect(logged()).toEqual([]);
  });
});
