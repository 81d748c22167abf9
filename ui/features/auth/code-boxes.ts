// One-digit code boxes (the 8-digit reset code, the 6-digit sign-up code):
// what typing into a box and pasting into the row do.

export const emptySlots = (n: number): string[] => Array.from({ length: n }, () => "");

// Typing `value` into box `index`: the box keeps only the last digit typed;
// the focus moves on when a digit went into a box that is not the last.
export function typeIntoBox(slots: readonly string[], index: number, value: string): { slots: string[]; focus: number | null } {
  const digits = value.replace(/\D/g, "");
  const digit = digits.slice(-1);
  const next = [...slots];
  next[index] = digit;
  return { slots: next, focus: digit !== "" && index < slots.length - 1 ? index + 1 : null };
}

// Backspace in box `index`: to the previous box when this one is empty.
export function backspaceFocus(slots: readonly string[], index: number): number | null {
  return slots[index] === "" && index > 0 ? index - 1 : null;
}

// A paste into the row: the digits of the text, the first n; they fill the
// row only when there are exactly n of them.
export function pastedCode(text: string, n: number): string[] | null {
  const digits = text.replace(/\D/g, "").slice(0, n);
  return digits.length === n ? digits.split("") : null;
}

export const isComplete = (slots: readonly string[]) => slots.every((s) => /^\d$/.test(s));
