// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

let pathname = "/";
const push = vi.fn();
const replace = vi.fn();
const router = { push, replace, refresh: vi.fn(), prefetch: vi.fn(), back: vi.fn(), forward: vi.fn() };
vi.mock("next/navigation", () => ({ useRouter: () => router, usePathname: () => pathname, useSearchParams: () => new URLSearchParams() }));
// The deep-link plugin as the native side answers: the launch links, then
// the lists of later launches.
let later: ((urls: string[]) => void) | null = null;
vi.mock("@/lib/shell/deep-link", () => ({
  getCurrent: async () => ["sonvex://share/first"],
  onOpenUrl: async (h: (urls: string[]) => void) => ((later = h), async () => {}),
}));
vi.mock("@/lib/shell/window", () => ({ getCurrentWindow: () => ({ unminimize: async () => {}, show: async () => {}, setFocus: async () => {} }) }));
const { DeepLinkRouter } = await import("./DeepLinkRouter");

afterEach(() => cleanup());
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("DeepLinkRouter", () => {
  it("routes the launch link once the page has left its start route, and later links after it in order", async () => {
    const view = render(<DeepLinkRouter />);
    await settle();
    // Still on "/", where the session guard is about to redirect.
    later!(["sonvex://p/second"]);
    await settle();
    expect(push).not.toHaveBeenCalled();

    pathname = "/home/";
    view.rerender(<DeepLinkRouter />);
    await settle();
    expect(push.mock.calls.map((c) => c[0])).toEqual(["/open/?share=first", "/open/?p=second"]);
  });
});
