// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ContextMenu, ContextMenuItem, useMenuCloser } from "./ContextMenu";

// jsdom lays nothing out.
document.elementFromPoint = () => null;
afterEach(() => cleanup());

function Menu({ onPick, onClose }: { onPick: () => void; onClose: () => void }) {
  useMenuCloser(true, onClose);
  return (
    <ContextMenu x={10} y={10}>
      <ContextMenuItem onSelect={onPick}>Pick</ContextMenuItem>
    </ContextMenu>
  );
}

describe("a menu entry", () => {
  it("acts on mouse-down, and the press does not reach the document's closer", () => {
    const onPick = vi.fn();
    const onClose = vi.fn();
    render(<Menu onPick={onPick} onClose={onClose} />);
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Pick" }), { button: 0 });
    expect(onPick).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body, { button: 0 });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
