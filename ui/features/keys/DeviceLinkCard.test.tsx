// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const begin = vi.fn();
const poll = vi.fn();
const cancel = vi.fn(async () => {});
vi.mock("./device-link", async (orig) => ({
  ...(await orig<typeof import("./device-link")>()),
  beginLink: () => begin(),
  pollLink: () => poll(),
  cancelLink: () => cancel(),
}));
vi.mock("qrcode", () => ({ default: { toDataURL: vi.fn(async () => "data:image/png;base64,AAAA") } }));

import { DeviceLinkCard } from "./DeviceLinkCard";

const flush = () => act(async () => {});
const tick = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  begin.mockReset();
  poll.mockReset();
  cancel.mockClear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const link = (expiresIn = 300_000) => ({ requestId: "r1", qr: "sonvex-link:1:…", pollToken: "t", expiresAt: Date.now() + expiresIn });

describe("the device-link card", () => {
  it("polls every 2 s, never twice at once, and hands over the result", async () => {
    begin.mockResolvedValue(link());
    let answer!: (v: unknown) => void;
    poll.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const onLinked = vi.fn();
    render(<DeviceLinkCard purpose="signIn" onLinked={onLinked} />);
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Expires in 5:00");
    expect(screen.getByAltText("Code to scan with your iPhone")).toBeTruthy();
    await tick(2000);
    expect(poll).toHaveBeenCalledTimes(1);
    // Still running at the next ticks: not doubled.
    await tick(4000);
    expect(poll).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("status").textContent).toBe("Expires in 4:54");
    await act(async () => answer(null));
    poll.mockResolvedValueOnce({ signedIn: true, keyLinked: true });
    await tick(2000);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(onLinked).toHaveBeenCalledWith({ signedIn: true, keyLinked: true });
    await tick(10_000);
    expect(poll).toHaveBeenCalledTimes(2);
    expect(screen.getByText("Scan this code to sign in")).toBeTruthy();
  });

  it("after expiry: no more polls, the expiry text and a new code on demand; unmounting cancels", async () => {
    begin.mockResolvedValue(link(3000));
    poll.mockResolvedValue(null);
    const view = render(<DeviceLinkCard purpose="unlock" onLinked={vi.fn()} />);
    await flush();
    await tick(4000);
    expect(screen.getByRole("status").textContent).toBe("This code expired.");
    const polls = poll.mock.calls.length;
    await tick(10_000);
    expect(poll.mock.calls.length).toBe(polls);
    expect(screen.getByText("Scan this code")).toBeTruthy();
    begin.mockResolvedValue(link());
    await act(async () => screen.getByRole("button", { name: "Show new code" }).click());
    await flush();
    expect(begin).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("status").textContent).toBe("Expires in 5:00");
    const cancelled = cancel.mock.calls.length;
    view.unmount();
    expect(cancel.mock.calls.length).toBe(cancelled + 1);
  });

  it("shows a failure to make the code, and an error of a poll with the new-code button", async () => {
    begin.mockRejectedValueOnce(new Error("Check your connection."));
    render(<DeviceLinkCard purpose="signIn" variant="hero" onLinked={vi.fn()} />);
    await flush();
    expect(screen.getByRole("status").textContent).toBe("Couldn't create a code. Check your connection.");
    begin.mockResolvedValue(link());
    poll.mockRejectedValue(new Error("This code is for a different account."));
    await act(async () => screen.getByRole("button", { name: "Show new code" }).click());
    await flush();
    await tick(2000);
    expect(screen.getByRole("status").textContent).toBe("This code is for a different account.");
    expect(screen.getByRole("button", { name: "Show new code" })).toBeTruthy();
    await tick(6000);
    expect(poll).toHaveBeenCalledTimes(1);
  });
});
