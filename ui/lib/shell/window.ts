// The window plugin: operations and queries on the page's own window.

import { invoke } from "./core";

export type PhysicalSize = { width: number; height: number };
export type PhysicalPosition = { x: number; y: number };

export class AppWindow {
  constructor(readonly label: string) {}

  private run<T>(command: string): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label });
  }

  minimize(): Promise<void> {
    return this.run("minimize");
  }
  unminimize(): Promise<void> {
    return this.run("unminimize");
  }
  toggleMaximize(): Promise<void> {
    return this.run("toggle_maximize");
  }
  close(): Promise<void> {
    return this.run("close");
  }
  show(): Promise<void> {
    return this.run("show");
  }
  setFocus(): Promise<void> {
    return this.run("set_focus");
  }
  startDragging(): Promise<void> {
    return this.run("start_dragging");
  }
  isMaximized(): Promise<boolean> {
    return this.run("is_maximized");
  }
  isMinimized(): Promise<boolean> {
    return this.run("is_minimized");
  }
  isFocused(): Promise<boolean> {
    return this.run("is_focused");
  }
  isVisible(): Promise<boolean> {
    return this.run("is_visible");
  }
  title(): Promise<string> {
    return this.run("title");
  }
  innerSize(): Promise<PhysicalSize> {
    return this.run("inner_size");
  }
  outerPosition(): Promise<PhysicalPosition> {
    return this.run("outer_position");
  }
  scaleFactor(): Promise<number> {
    return this.run("scale_factor");
  }
}

// The application has one window, "main", and only its pages reach the
// shell.
export function getCurrentWindow(): AppWindow {
  return new AppWindow("main");
}

// The attribute of the shell's drag region: presses on an element carrying
// it move the window, a double click toggles maximise. With the value
// "true" only presses on the element itself count.
export const DRAG_REGION_ATTRIBUTE = "data-sonvex-drag-region";
