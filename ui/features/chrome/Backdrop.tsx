import { DRAG_REGION_ATTRIBUTE } from "@/lib/shell/window";

// The static layers of every page: the ambient background (tinted by the
// theme), the grain over it, and the strip along the top by which the
// window is dragged.
export function Backdrop() {
  const drag = { [DRAG_REGION_ATTRIBUTE]: "true" };
  return (
    <>
      <div className="ambient-bg" aria-hidden>
        <div className="ambient-blob ambient-blob-1" />
        <div className="ambient-blob ambient-blob-2" />
        <div className="ambient-blob ambient-blob-3" />
      </div>
      <div className="grain-overlay" aria-hidden />
      <div className="title-strip" {...drag} />
    </>
  );
}
