"use client";
// A cover picture that fills its box, or the default cover when there is
// none or it does not load.

import { useState } from "react";
import { DefaultCover } from "./widgets/DefaultCover";

// `size`: the box's side in pixels, when it is fixed.
export function Cover({ url, playlist = false, className = "", size }: { url: string | null | undefined; playlist?: boolean; className?: string; size?: number }) {
  const [broken, setBroken] = useState<string | null>(null);
  if (!url || broken === url) return <DefaultCover playlist={playlist} className={className} size={size} />;
  // eslint-disable-next-line @next/next/no-img-element
  return <img src={url} alt="" className={`h-full w-full rounded-[inherit] object-cover ${className}`} onError={() => setBroken(url)} />;
}
