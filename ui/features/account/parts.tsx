"use client";
import type { ReactNode } from "react";

// The pieces the settings cards share.

export function Card({ title, action, tone, children }: { title: string; action?: ReactNode; tone?: "danger"; children: ReactNode }) {
  const frame = tone === "danger" ? "border-red-500/25 bg-red-500/[0.06]" : "border-white/10 bg-white/[0.03]";
  return (
    <section aria-label={title} className={`rounded-2xl border p-5 ${frame}`}>
      <div className="flex items-center justify-between gap-3">
        <h2 className="text-base font-semibold text-white">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

export function ErrorBox({ text }: { text: string | null | undefined }) {
  return text ? (
    <div role="alert" className="mt-3 rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-300">
      {text}
    </div>
  ) : null;
}

export function Notice({ text }: { text: string | null | false }) {
  return text ? (
    <p role="status" className="mt-3 text-sm text-green-400">
      {text}
    </p>
  ) : null;
}

export const inputClass =
  "mt-1 block w-full rounded-lg border border-white/15 bg-black/30 px-3 py-2 text-sm text-white outline-none focus:border-white/40";
export const primaryButton = "rounded-full bg-white px-4 py-2 text-sm font-medium text-black disabled:cursor-not-allowed disabled:opacity-50";
export const secondaryButton = "rounded-full border border-white/15 px-4 py-2 text-sm text-white hover:bg-white/10 disabled:opacity-50";
export const textButton = "text-sm text-neutral-300 underline-offset-2 hover:underline disabled:opacity-50";
