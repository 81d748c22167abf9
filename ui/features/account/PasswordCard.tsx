"use client";
import { useEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { authFailureText, CHECK_FAILED, CHECK_UNSENT, markPasswordChanged, passwordIsCurrent, unreachableAuth } from "./api";
import { Card, ErrorBox, inputClass, Notice, primaryButton, textButton } from "./parts";
import { longDate, passwordProblem } from "./rules";
import { TOO_MANY_TRIES } from "@/features/auth/rate-limit";

const DONE_MS = 2_000;
export const DATE_UNSAVED = "Your password was changed, but the date of the change wasn't saved. Press Update password to save it.";

type Props = { email: string | null; changedAt: string | null; open: boolean; onOpen(open: boolean): void };

// A new password, after the current one is checked.
export function PasswordCard({ email, changedAt, open, onOpen }: Props) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [updating, setUpdating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [updated, setUpdated] = useState(false);
  const [lastChanged, setLastChanged] = useState(changedAt);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => setLastChanged(changedAt), [changedAt]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  // The password was changed but the date of the change was not saved:
  // the next press saves the date alone.
  const [datePending, setDatePending] = useState(false);

  const saveDate = async () => {
    const at = await markPasswordChanged();
    setUpdating(false);
    if (!at) {
      setDatePending(true);
      setError(DATE_UNSAVED);
      return;
    }
    setDatePending(false);
    setLastChanged(at);
    setUpdated(true);
    setCurrent("");
    setNext("");
    setConfirm("");
    timer.current = setTimeout(() => {
      setUpdated(false);
      onOpen(false);
    }, DONE_MS);
  };

  const submit = async () => {
    if (updating) return;
    setError(null);
    if (datePending) {
      setUpdating(true);
      await saveDate();
      return;
    }
    const problem = passwordProblem(next, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    setUpdating(true);
    const check = await passwordIsCurrent(email ?? "", current);
    if (check !== "current") {
      setError(check === "wrong" ? "Current password is incorrect." : check === "limited" ? TOO_MANY_TRIES : check === "failed" ? CHECK_FAILED : CHECK_UNSENT);
      setUpdating(false);
      return;
    }
    const { error: updateError } = await getBackendClient().auth.updateUser({ password: next });
    // An answer lost on the way may follow a change that was made: the new
    // password tells.
    if (updateError && !(unreachableAuth(updateError) && (await passwordIsCurrent(email ?? "", next)) === "current")) {
      setUpdating(false);
      setError(authFailureText(updateError, "update your password"));
      return;
    }
    await saveDate();
  };

  return (
    <Card
      title="Password"
      action={
        <button
          type="button"
          className={textButton}
          onClick={() => {
            // The user's own choice wins over the close still pending from a change.
            if (timer.current) clearTimeout(timer.current);
            timer.current = null;
            setUpdated(false);
            onOpen(!open);
          }}
        >
          {open ? "Cancel" : "Change"}
        </button>
      }
    >
      <p className="mt-1 text-sm text-neutral-400">Last changed: {lastChanged ? longDate(lastChanged) : "Never"}</p>
      {open ? (
        <form
          className="mt-4"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <ErrorBox text={error} />
          <Notice text={updated && "Password updated."} />
          <label className="mt-3 block text-sm text-neutral-300">
            Current password
            <input type="password" className={inputClass} placeholder="Current password" autoComplete="current-password" value={current} onChange={(e) => setCurrent(e.target.value)} />
          </label>
          <label className="mt-3 block text-sm text-neutral-300">
            New password
            <input type="password" className={inputClass} placeholder="8+ characters" autoComplete="new-password" value={next} onChange={(e) => setNext(e.target.value)} />
          </label>
          <label className="mt-3 block text-sm text-neutral-300">
            Confirm new password
            <input type="password" className={inputClass} placeholder="Repeat new password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
          </label>
          <button type="submit" className={`${primaryButton} mt-4`} disabled={updating}>
            {updating ? "Updating…" : "Update password"}
          </button>
        </form>
      ) : null}
    </Card>
  );
}
