"use client";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";
import { useBodyScrollLock } from "@/lib/body-scroll-lock";
import { PHOTO_UNREADABLE } from "@/lib/pictures";
import {
  CENTRE,
  distance,
  dragTo,
  initialCrop,
  JPEG_QUALITY,
  MAX_ZOOM,
  midpoint,
  MIN_ZOOM,
  OUTPUT,
  outputRect,
  pinchTo,
  scaleOf,
  VIEWPORT,
  wheelZoom,
  zoomAround,
  type Crop,
  type DragStart,
  type PinchStart,
  type Point,
} from "./crop";

// Renders the crop as the exported JPEG.
export async function renderCrop(img: CanvasImageSource, crop: Crop): Promise<Blob> {
  const canvas = document.createElement("canvas");
  canvas.width = OUTPUT;
  canvas.height = OUTPUT;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("Couldn't prepare the photo.");
  const r = outputRect(crop);
  ctx.drawImage(img, r.dx, r.dy, r.dw, r.dh);
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error("Couldn't prepare the photo."))), "image/jpeg", JPEG_QUALITY),
  );
}

type Props = {
  file: File;
  onCancel(): void;
  onConfirm(jpeg: Blob): void;
  confirming: boolean;
  error: string | null;
};

// Crops a chosen picture to a square: drag to move, wheel, slider or pinch
// to zoom; "Use photo" hands on a 500 by 500 JPEG.
export function AvatarCropDialog({ file, onCancel, onConfirm, confirming, error }: Props) {
  const [url, setUrl] = useState<string | null>(null);
  const [crop, setCrop] = useState<Crop | null>(null);
  // The browser could not draw the chosen file (not a picture, or one of a
  // kind it does not read).
  const [unreadable, setUnreadable] = useState(false);
  const imgRef = useRef<HTMLImageElement | null>(null);
  const viewRef = useRef<HTMLDivElement | null>(null);
  const pointers = useRef(new Map<number, Point>());
  const drag = useRef<DragStart | null>(null);
  const pinch = useRef<PinchStart | null>(null);
  const cropRef = useRef<Crop | null>(null);
  cropRef.current = crop;

  useEffect(() => {
    const u = URL.createObjectURL(file);
    setUrl(u);
    setCrop(null);
    setUnreadable(false);
    return () => URL.revokeObjectURL(u);
  }, [file]);

  useBodyScrollLock();

  // A non-passive listener: the wheel zooms and the page does not scroll.
  useEffect(() => {
    const el = viewRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const c = cropRef.current;
      if (!c) return;
      setCrop(wheelZoom(c, e.deltaY, localPoint(el, e)));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const startDrag = (p: Point, c: Crop) => {
    drag.current = { pointer: p, x: c.x, y: c.y };
    pinch.current = null;
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const c = cropRef.current;
    if (!c) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const p = localPoint(e.currentTarget, e);
    pointers.current.set(e.pointerId, p);
    const all = [...pointers.current.values()];
    if (all.length === 1) startDrag(p, c);
    else if (all.length === 2) {
      drag.current = null;
      pinch.current = { distance: Math.max(1, distance(all[0], all[1])), mid: midpoint(all[0], all[1]), zoom: c.zoom, x: c.x, y: c.y };
    }
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!pointers.current.has(e.pointerId)) return;
    const c = cropRef.current;
    if (!c) return;
    const p = localPoint(e.currentTarget, e);
    pointers.current.set(e.pointerId, p);
    const all = [...pointers.current.values()];
    if (pinch.current && all.length >= 2) setCrop(pinchTo(c, pinch.current, distance(all[0], all[1])));
    else if (drag.current) setCrop(dragTo(c, drag.current, p));
  };

  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    pointers.current.delete(e.pointerId);
    const rest = [...pointers.current.values()];
    const c = cropRef.current;
    if (rest.length === 1 && c) startDrag(rest[0], c);
    else if (rest.length === 0) {
      drag.current = null;
      pinch.current = null;
    }
  };

  const confirm = async () => {
    const img = imgRef.current;
    if (!img || !crop) return;
    onConfirm(await renderCrop(img, crop));
  };

  const s = crop ? scaleOf(crop) : 0;
  // Drawn into the body, above the player bar and its notices.
  return createPortal(
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-black/80 p-4" role="dialog" aria-modal="true" aria-label="Crop photo">
      <div className="w-full max-w-sm rounded-2xl border border-white/10 bg-neutral-950 p-5 text-white">
        <h2 className="text-base font-semibold">Crop photo</h2>
        <p className="mt-1 text-xs text-neutral-400">Drag to reposition · pinch or scroll to zoom</p>
        <div
          ref={viewRef}
          data-testid="crop-viewport"
          className="relative mx-auto mt-4 cursor-grab touch-none overflow-hidden rounded-full bg-neutral-900 select-none"
          style={{ width: VIEWPORT, height: VIEWPORT }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
          onPointerCancel={onPointerUp}
        >
          {url ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img
              ref={imgRef}
              src={url}
              alt=""
              draggable={false}
              onLoad={(e) => setCrop(initialCrop(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight))}
              onError={() => setUnreadable(true)}
              className="pointer-events-none absolute max-w-none"
              style={crop ? { left: crop.x, top: crop.y, width: crop.width * s, height: crop.height * s } : { visibility: "hidden" }}
            />
          ) : null}
        </div>
        <input
          type="range"
          aria-label="Zoom"
          min={MIN_ZOOM}
          max={MAX_ZOOM}
          step={0.01}
          value={crop?.zoom ?? 1}
          disabled={!crop}
          onChange={(e) => crop && setCrop(zoomAround(crop, Number(e.target.value), CENTRE))}
          className="mt-4 w-full"
        />
        {unreadable || error ? <p className="mt-2 text-sm text-red-400">{unreadable ? PHOTO_UNREADABLE : error}</p> : null}
        <div className="mt-4 flex justify-end gap-2">
          <button type="button" onClick={onCancel} disabled={confirming} className="rounded-full px-4 py-2 text-sm text-neutral-300 hover:bg-white/10 disabled:opacity-50">
            Cancel
          </button>
          <button
            type="button"
            onClick={() => void confirm()}
            disabled={confirming || !crop}
            className="rounded-full bg-white px-4 py-2 text-sm font-medium text-black disabled:opacity-50"
          >
            {confirming ? "Uploading…" : "Use photo"}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

function localPoint(el: HTMLElement, e: { clientX: number; clientY: number }): Point {
  const r = el.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}
