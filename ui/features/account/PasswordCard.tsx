"use client";
import { useEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { markPasswordChanged, passwordIsCurrent } from "./api";
import { Card, ErrorBox, inputClass, Notice, primaryButton, textButton } from "./parts";
import { longDate, passwordProblem } from "./rules";
import { TOO_MANY_TRIES } from "@/features/auth/rate-limit";

const DONE_MS = 2_000;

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

  const submit = async () => {
    setError(null);
    const problem = passwordProblem(next, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    setUpdating(true);
    const isCurrent = await passwordIsCurrent(email ?? "", current);
    if (isCurrent !== true) {
      setError(isCurrent === "limited" ? TOO_MANY_TRIES : "Current password is incorrect.");
      setUpdating(false);
      return;
    }
    const { error: updateError } = await getBackendClient().auth.updateUser({ password: next });
    setUpdating(false);
    if (updateError) {
      setError(updateError.message);
      return;
    }
    setUpdated(true);
    setCurrent("");
    setNext("");
    setConfirm("");
    void markPasswordChanged().then((at) => at && setLastChanged(at));
    timer.current = setTimeout(() => {
      setUpdated(false);
      onOpen(false);
    }, DONE_MS);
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
