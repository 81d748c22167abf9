// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { bottomLimit } from "./menu-placement";

function fixedBar(top: number, position = "fixed") {
  const bar = document.createElement("div");
  bar.style.position = position;
  const child = document.createElement("span");
  bar.appendChild(child);
  document.body.appendChild(bar);
  bar.getBoundingClientRect = () => ({ top }) as DOMRect;
  return child;
}

describe("the menu's bottom limit", () => {
  it("is the top of a fixed bar in the lower half of the window (the player bar)", () => {
    const inBar = fixedBar(720);
    expect(bottomLimit(1000, 800, () => inBar)).toBe(720);
  });

  it.each([
    ["a fixed element in the upper half", 300, "fixed"],
    ["an element that is not fixed", 720, "static"],
  ])("ignores %s", (_what, top, position) => {
    const el = fixedBar(top, position);
    expect(bottomLimit(1000, 800, () => el)).toBe(800);
  });

  it("is the window's height with nothing under the probes", () => {
    expect(bottomLimit(1000, 800, () => null)).toBe(800);
  });
});
