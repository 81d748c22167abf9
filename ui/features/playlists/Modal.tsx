"use client";
// A dialog over the whole window on a dark backdrop, shown after its first
// render; a click on the backdrop itself closes it.

import { useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export function Modal({ label, onClose, children, className = "w-[420px]", sheet = false }: { label: string; onClose: () => void; children: ReactNode; className?: string; sheet?: boolean }) {
  const [mounted, setMounted] = useState(false);
  useEffect(() => setMounted(true), []);
  if (!mounted) return null;
  return createPortal(
    <div
      className={`fixed inset-0 z-[850] flex justify-center bg-black/70 backdrop-blur-sm ${sheet ? "items-end sm:items-center" : "items-center"}`}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={`flex max-w-[94vw] flex-col border border-white/10 bg-neutral-950 p-5 text-sm text-white shadow-2xl ${sheet ? "w-full rounded-t-2xl sm:w-[420px] sm:rounded-2xl" : `rounded-2xl ${className}`}`}
        style={{ maxHeight: sheet ? "70vh" : "80vh" }}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

export const primaryButton = "rounded-full bg-white px-4 py-2 text-sm font-medium text-black hover:bg-white/90 disabled:cursor-default disabled:opacity-40";
export const quietButton = "rounded-full border border-white/15 px-4 py-2 text-sm text-white hover:bg-white/10 disabled:cursor-default disabled:opacity-40";
export const field = "w-full rounded-lg border border-white/15 bg-white/5 px-3 py-2 text-white placeholder:text-white/30 focus:border-white/40 focus:outline-none";
