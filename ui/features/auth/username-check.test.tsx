// @vitest-environment jsdom
import { act, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useUsernameCheck, UsernameStatusMark, type UsernameAnswer } from "./username-check";

const DELAY = 350;

// A lookup whose answers the test hands out one by one.
function controlledLookup() {
  const answers: ((a: UsernameAnswer) => void)[] = [];
  const lookup = vi.fn((_name: string) => new Promise<UsernameAnswer>((resolve) => answers.push(resolve)));
  return { lookup, answer: (i: number, a: UsernameAnswer) => act(async () => answers[i](a)) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("useUsernameCheck", () => {
  it("looks up only the last name, once typing pauses", async () => {
    const { lookup, answer } = controlledLookup();
    const { result } = renderHook(() => useUsernameCheck(lookup, DELAY));
    act(() => result.current.update("alic", "checking"));
    act(() => vi.advanceTimersByTime(DELAY - 1));
    act(() => result.current.update("alice", "checking"));
    act(() => vi.advanceTimersByTime(DELAY - 1));
    expect(lookup).not.toHaveBeenCalled();
    expect(result.current.status).toBe("checking");
    act(() => vi.advanceTimersByTime(1));
    expect(lookup.mock.calls).toEqual([["alice"]]);
    await answer(0, "taken");
    expect(result.current.status).toBe("taken");
  });

  it("ignores an answer that arrives after a later change", async () => {
    const { lookup, answer } = controlledLookup();
    const { result } = renderHook(() => useUsernameCheck(lookup, DELAY));
    act(() => result.current.update("alice", "checking"));
    act(() => vi.advanceTimersByTime(DELAY));
    expect(lookup).toHaveBeenCalledTimes(1);
    // The name turns too short while the lookup is on its way.
    act(() => result.current.update("al", "invalid"));
    await answer(0, "available");
    expect(result.current.status).toBe("invalid");
  });

  it("keeps checking when the lookup has no answer", async () => {
    const { lookup, answer } = controlledLookup();
    const { result } = renderHook(() => useUsernameCheck(lookup, DELAY));
    act(() => result.current.update("alice", "checking"));
    act(() => vi.advanceTimersByTime(DELAY));
    await answer(0, null);
    expect(result.current.status).toBe("checking");
  });

  it("reset drops the waiting lookup and the answer on its way", async () => {
    const { lookup, answer } = controlledLookup();
    const { result } = renderHook(() => useUsernameCheck(lookup, DELAY));
    act(() => result.current.update("alice", "checking"));
    act(() => vi.advanceTimersByTime(DELAY));
    act(() => result.current.update("alice2", "checking"));
    act(() => result.current.reset());
    act(() => vi.advanceTimersByTime(DELAY * 2));
    expect(lookup).toHaveBeenCalledTimes(1);
    await answer(0, "available");
    expect(result.current.status).toBe("idle");
  });
});

describe("UsernameStatusMark", () => {
  it.each([
    ["idle", ""],
    ["invalid", ""],
    ["checking", ""],
    ["available", "✓"],
    ["taken", "✕"],
  ] as const)("%s shows %j", (status, text) => {
    const { container } = render(<UsernameStatusMark status={status} />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark.getAttribute("aria-hidden")).toBe("true");
    expect(mark.dataset.status).toBe(status);
    expect(mark.textContent).toBe(text);
    expect(mark.querySelector(".animate-spin") !== null).toBe(status === "checking");
  });
});
