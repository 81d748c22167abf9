"use client";
// The glow behind the playlist page, coloured from its cover. A cover's
// colour is worked out once per address for the life of the page.

import { useEffect, useState } from "react";
import { tintBackground, tintColour } from "./logic";

type Colour = [number, number, number];
const colours = new Map<string, Colour | null>();

function averageOf(url: string): Promise<Colour | null | undefined> {
  return new Promise((resolve) => {
    const img = new Image();
    img.crossOrigin = "anonymous";
    img.onload = () => {
      try {
        const canvas = document.createElement("canvas");
        canvas.width = 16;
        canvas.height = 16;
        const ctx = canvas.getContext("2d");
        if (!ctx) return resolve(null);
        ctx.drawImage(img, 0, 0, 16, 16);
        const px = ctx.getImageData(0, 0, 16, 16).data;
        let r = 0;
        let g = 0;
        let b = 0;
        for (let i = 0; i < px.length; i += 4) {
          r += px[i];
          g += px[i + 1];
          b += px[i + 2];
        }
        const n = px.length / 4;
        resolve(tintColour(r / n, g / n, b / n));
      } catch {
        // A picture that cannot be read across origins: no glow.
        resolve(null);
      }
    };
    // Not remembered: the next visit tries again.
    img.onerror = () => resolve(undefined);
    img.src = url;
  });
}

export function CoverTint({ url }: { url: string | null }) {
  const [colour, setColour] = useState<Colour | null>(() => (url ? (colours.get(url) ?? null) : null));

  useEffect(() => {
    if (!url) {
      setColour(null);
      return;
    }
    if (colours.has(url)) {
      setColour(colours.get(url) ?? null);
      return;
    }
    let live = true;
    void averageOf(url).then((c) => {
      if (c !== undefined) colours.set(url, c);
      if (live) setColour(c ?? null);
    });
    return () => {
      live = false;
    };
  }, [url]);

  return (
    <div
      aria-hidden="true"
      data-testid="cover-tint"
      className="pointer-events-none fixed inset-0 -z-0 transition-opacity duration-700"
      style={{ background: colour ? tintBackground(colour) : "none", opacity: colour ? 1 : 0 }}
    />
  );
}
