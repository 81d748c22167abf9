import type { ReactNode } from "react";

// Holds a page's loading skeleton, whose first child stands for the 56-pixel
// top bar: that placeholder is hidden, since the frame's own top bar stays
// on screen.
export function SkeletonFrame({ children }: { children: ReactNode }) {
  return <div className="[&>*:first-child]:hidden">{children}</div>;
}
