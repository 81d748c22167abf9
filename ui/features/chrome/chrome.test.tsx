// @vitest-environment jsdom
import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { allowsContextMenu, ContextMenuBlocker } from "./ContextMenuBlocker";
import { shouldShowWindowControls } from "./WindowControls";

describe("window controls", () => {
  it.each([
    [true, "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", true],
    [true, "mozilla/5.0 (windows nt 10.0)", true],
    [true, "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", false],
    [false, "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", false],
  ])("in the app %s with %s: %s", (native, ua, want) => {
    expect(shouldShowWindowControls(native, ua)).toBe(want);
  });
});

describe("ContextMenuBlocker", () => {
  it("lets text fields keep their menu and blocks it elsewhere", () => {
    render(
      <div>
        <ContextMenuBlocker />
        <input data-testid="in" />
        <textarea data-testid="ta" />
        <div contentEditable="true" suppressContentEditableWarning>
          <span data-testid="edit">x</span>
        </div>
        <div contentEditable="false" suppressContentEditableWarning data-testid="noedit" />
        <p data-testid="p">text</p>
      </div>,
    );
    const menu = (id: string) => {
      const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector(`[data-testid="${id}"]`)!.dispatchEvent(e);
      return !e.defaultPrevented;
    };
    expect(["in", "ta", "edit", "noedit", "p"].map(menu)).toEqual([true, true, true, false, false]);
    expect(allowsContextMenu(null)).toBe(false);
  });
});
