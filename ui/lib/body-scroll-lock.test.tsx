// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { useBodyScrollLock } from "./body-scroll-lock";

function Holder() {
  useBodyScrollLock();
  return null;
}

afterEach(() => {
  cleanup();
  document.body.style.overflow = "";
});

describe("useBodyScrollLock", () => {
  it("hides the body's overflow while mounted and restores the earlier value", () => {
    document.body.style.overflow = "scroll";
    const view = render(<Holder />);
    expect(document.body.style.overflow).toBe("hidden");
    view.unmount();
    expect(document.body.style.overflow).toBe("scroll");
  });

  it.each([
    ["the later one first", ["second", "first"] as const],
    ["the earlier one first", ["first", "second"] as const],
  ])("two holders, %s unmounted: hidden until both are gone, then the earlier value", (_what, order) => {
    document.body.style.overflow = "auto";
    const views = { first: render(<Holder />), second: render(<Holder />) };
    expect(document.body.style.overflow).toBe("hidden");
    views[order[0]].unmount();
    expect(document.body.style.overflow).toBe("hidden");
    views[order[1]].unmount();
    expect(document.body.style.overflow).toBe("auto");
  });
});
