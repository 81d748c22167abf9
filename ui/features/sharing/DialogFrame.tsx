"use client";
// What both share dialogs stand in: the whole window on a dark, blurred
// backdrop (a click on the backdrop itself closes), the page body held
// still while open. Escape does not close. It is drawn into the document's
// body, out of the content column's stacking context, so that it lies above
// the player bar and everything else the layout draws.

import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { useBodyScrollLock } from "@/lib/body-scroll-lock";

export function DialogFrame({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  useBodyScrollLock();
  return createPortal(
    <div
      className="fixed inset-0 z-[800] flex items-center justify-center bg-black/70 backdrop-blur-md"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className="max-h-[90vh] w-[440px] max-w-[92vw] overflow-y-auto rounded-2xl border border-white/10 bg-neutral-950 p-5 text-sm text-white shadow-2xl"
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function Switch({ title, subtitle, checked, onChange, disabled }: { title: string; subtitle?: string; checked: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <label className="flex cursor-pointer items-center justify-between gap-4 py-2">
      <span>
        <span className="block text-white">{title}</span>
        {subtitle && <span className="block text-xs text-white/50">{subtitle}</span>}
      </span>
      <input
        type="checkbox"
        role="switch"
        aria-label={title}
        className="peer sr-only"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span aria-hidden="true" className={`relative h-5 w-9 shrink-0 rounded-full transition-colors ${checked ? "bg-white" : "bg-white/20"}`}>
        <span className={`absolute top-0.5 h-4 w-4 rounded-full transition-all ${checked ? "left-[18px] bg-black" : "left-0.5 bg-white"}`} />
      </span>
    </label>
  );
}

// The head of a share dialog: its title block (children) and, on the right,
// "Save" for the link's settings (only while there is a link to save) and
// the close button.
export function DialogHeader({
  children,
  save,
  onClose,
}: {
  children: ReactNode;
  save: { unsaved: boolean; saving: boolean; onSave: () => void } | null;
  onClose: () => void;
}) {
  return (
    <div className="mb-4 flex items-start justify-between gap-3">
      <div className="min-w-0">{children}</div>
      <div className="flex items-center gap-2">
        {save && (
          <button type="button" className={buttonClass} disabled={!save.unsaved || save.saving} onClick={save.onSave}>
            {save.saving ? "Saving…" : "Save"}
          </button>
        )}
        <button type="button" aria-label="Close" className="rounded p-1 text-white/60 hover:text-white" onClick={onClose}>
          ✕
        </button>
      </div>
    </div>
  );
}

export const buttonClass = "rounded-lg bg-white px-3 py-2 font-medium text-black hover:bg-white/90 disabled:cursor-default disabled:opacity-40";
export const quietButtonClass = "rounded-lg border border-white/15 px-3 py-2 text-white hover:bg-white/10 disabled:cursor-default disabled:opacity-40";
export const fieldClass = "w-full rounded-lg border border-white/15 bg-white/5 px-3 py-2 text-white placeholder:text-white/30 focus:border-white/40 focus:outline-none";
