"use client";
// What the sign-in and sign-up pages share: the header bar, the card, the
// error box, the fields, the row of one-digit code boxes, the authenticator
// code form.
import { useRef, type ClipboardEvent, type FormEvent, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { AppLink } from "@/lib/components/AppLink";
import { backspaceFocus, pastedCode, typeIntoBox } from "./code-boxes";
import { cleanTotp } from "./mfa";

export const EXAMPLE_EMAIL = "you@example.com";

export function AuthHeader({ children }: { children?: ReactNode }) {
  return (
    <header className="flex items-center justify-between px-8 py-5">
      <AppLink href="/" className="text-lg font-semibold text-white">
        Sonvex
      </AppLink>
      <div className="text-sm text-neutral-400">{children}</div>
    </header>
  );
}

export function AuthShell({ header, children }: { header?: ReactNode; children: ReactNode }) {
  return (
    <div className="min-h-screen">
      {header ?? <AuthHeader />}
      <main className="mx-auto flex max-w-md flex-col px-6 pb-16 pt-10">{children}</main>
    </div>
  );
}

export function Heading({ title, line }: { title: string; line?: ReactNode }) {
  return (
    <div className="mb-6 text-center">
      <h1 className="text-2xl font-semibold text-white">{title}</h1>
      {line && <p className="mt-2 text-sm text-neutral-400">{line}</p>}
    </div>
  );
}

export const Card = ({ children }: { children: ReactNode }) => (
  <div className="rounded-2xl border border-white/10 bg-white/5 p-6">{children}</div>
);

export function ErrorBox({ text }: { text: string | null | undefined }) {
  return text ? (
    <div role="alert" className="mb-4 rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-300">
      {text}
    </div>
  ) : null;
}

// A word about what just happened that is no error of the form.
export function InfoBox({ text }: { text: string | null | undefined }) {
  return text ? (
    <div role="status" className="mb-6 rounded-lg border border-amber-400/30 bg-amber-400/10 px-3 py-2 text-sm text-amber-200">
      {text}
    </div>
  ) : null;
}

export const Divider = () => (
  <div className="my-5 flex items-center gap-3 text-xs text-neutral-500">
    <span className="h-px flex-1 bg-white/10" />
    or
    <span className="h-px flex-1 bg-white/10" />
  </div>
);

export const inputClass = "mt-1 block w-full rounded-lg border bg-black/30 px-3 py-2 text-sm text-white outline-none focus:border-white/40";
export const primaryButton =
  "mt-2 w-full rounded-full bg-white px-4 py-2.5 text-sm font-medium text-black disabled:cursor-not-allowed disabled:opacity-50";
export const textButton = "text-sm text-neutral-300 underline-offset-2 hover:underline disabled:opacity-50";

export function Field({ label, error, children }: { label: string; error?: string; children: ReactNode }) {
  return (
    <div className="mb-4">
      <label className="block text-sm text-neutral-300">
        {label}
        {children}
      </label>
      {error && <p className="mt-1 text-xs text-red-400">{error}</p>}
    </div>
  );
}

type CodeBoxesProps = {
  slots: string[];
  onChange: (slots: string[]) => void;
  // Called when a paste filled the row, or a box was typed into.
  onEdit?: () => void;
  disabled?: boolean;
  boxes: RefObject<(HTMLInputElement | null)[]>;
};

// One numeric box per digit; typing moves on, Backspace in an empty box
// moves back, pasting the whole code fills the row.
export function CodeBoxes({ slots, onChange, onEdit, disabled, boxes }: CodeBoxesProps) {
  const focus = (i: number | null) => {
    if (i !== null) boxes.current?.[i]?.focus();
  };
  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    const code = pastedCode(e.clipboardData.getData("text"), slots.length);
    if (!code) return;
    onChange(code);
    onEdit?.();
    focus(slots.length - 1);
  };
  return (
    <div className="flex justify-center gap-2" onPaste={onPaste}>
      {slots.map((s, i) => (
        <input
          key={i}
          ref={(el) => {
            if (boxes.current) boxes.current[i] = el;
          }}
          aria-label={`Digit ${i + 1}`}
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={2}
          disabled={disabled}
          value={s}
          onChange={(e) => {
            const r = typeIntoBox(slots, i, e.target.value);
            onChange(r.slots);
            onEdit?.();
            focus(r.focus);
          }}
          onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
            if (e.key === "Backspace") focus(backspaceFocus(slots, i));
          }}
          className="h-12 w-10 rounded-lg border border-white/15 bg-black/30 text-center text-lg text-white outline-none focus:border-white/50"
        />
      ))}
    </div>
  );
}

export const useBoxRefs = () => useRef<(HTMLInputElement | null)[]>([]);

type TotpFormProps = {
  code: string;
  onCode: (code: string) => void;
  onSubmit: (e: FormEvent) => void;
  busy: boolean;
  error: string | null;
};

// The 6-digit authenticator code and its Verify button; the field keeps
// only digits, and Verify waits for all six.
export function TotpForm({ code, onCode, onSubmit, busy, error }: TotpFormProps) {
  return (
    <form onSubmit={onSubmit}>
      <ErrorBox text={error} />
      <label className="block text-sm text-neutral-300">
        Authenticator code
        <input
          autoFocus
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={6}
          placeholder="000000"
          value={code}
          onChange={(e) => onCode(cleanTotp(e.target.value))}
          className={`${inputClass} border-white/15 text-center text-2xl tracking-[0.5em]`}
        />
      </label>
      <button type="submit" className={`${primaryButton} mt-4`} disabled={busy || code.length !== 6}>
        {busy ? "Verifying…" : "Verify"}
      </button>
    </form>
  );
}
