"use client";
import { useEffect, useRef, useState } from "react";
import { CHECK_DELAY_MS, cleanUsername } from "@/features/auth/username";
import { useUsernameCheck, UsernameStatusMark, type UsernameAnswer } from "@/features/auth/username-check";
import { useAppRouter } from "@/lib/router";
import { postProfile, usernameAvailable } from "./api";
import { Card, ErrorBox, Notice, primaryButton, textButton } from "./parts";
import { daysUntilUsernameChange, usernameMessage, usernameStatusBeforeCheck } from "./rules";

const UPDATED_MS = 2_000;

// A lookup without an answer leaves "checking" until the next change.
const lookup = async (name: string): Promise<UsernameAnswer> => {
  const free = await usernameAvailable(name);
  return free === null ? null : free ? "available" : "taken";
};

type Props = { username: string | null; changedAt: string | null; open: boolean; onOpen(open: boolean): void };

// The username: set once freely, then changed once every 30 days.
export function UsernameCard({ username, changedAt, open, onOpen }: Props) {
  const router = useAppRouter();
  const [name, setName] = useState("");
  const { status, update, reset: resetCheck } = useUsernameCheck(lookup, CHECK_DELAY_MS);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [updated, setUpdated] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const daysLeft = daysUntilUsernameChange(changedAt, Date.now());

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const reset = () => {
    resetCheck();
    setName("");
    setError(null);
  };

  const toggle = () => {
    reset();
    onOpen(!open);
  };

  const change = (typed: string) => {
    const next = cleanUsername(typed);
    setName(next);
    update(next, usernameStatusBeforeCheck(next, username));
  };

  const save = async () => {
    if (status !== "available" || daysLeft > 0 || saving) return;
    setSaving(true);
    setError(null);
    const problem = await postProfile({ username: name }, "Something went wrong. Please try again.");
    setSaving(false);
    if (problem) {
      setError(problem);
      return;
    }
    setUpdated(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setUpdated(false), UPDATED_MS);
    reset();
    onOpen(false);
    router.refresh();
  };

  const action = username ? (
    daysLeft > 0 ? (
      <span className="text-sm text-neutral-500">Available in {daysLeft}d</span>
    ) : (
      <button type="button" className={textButton} onClick={toggle}>
        {open ? "Cancel" : "Change"}
      </button>
    )
  ) : (
    <button type="button" className={textButton} onClick={toggle}>
      {open ? "Cancel" : "Set username"}
    </button>
  );
  const message = usernameMessage(status, name);
  return (
    <Card title="Username" action={action}>
      <p className="mt-1 text-sm text-neutral-400">
        {username ? "Can be changed once every 30 days." : "Set a username so others can find and mention you."}
      </p>
      <Notice text={updated && "Username updated."} />
      {open && daysLeft === 0 ? (
        <form
          className="mt-4"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <ErrorBox text={error} />
          <div className="mt-3 flex items-center rounded-lg border border-white/15 bg-black/30 px-3">
            <span className="text-neutral-400">@</span>
            <input
              aria-label="New username"
              autoFocus
              placeholder={username ?? "newusername"}
              autoComplete="off"
              spellCheck={false}
              value={name}
              onChange={(e) => change(e.target.value)}
              className="flex-1 bg-transparent px-1 py-2 text-sm text-white outline-none"
            />
            <UsernameStatusMark status={status} />
          </div>
          {message ? <p className={`mt-2 text-xs ${message.tone === "good" ? "text-green-400" : "text-red-400"}`}>{message.text}</p> : null}
          <button type="submit" className={`${primaryButton} mt-3`} disabled={status !== "available" || saving}>
            {saving ? "Saving…" : "Save username"}
          </button>
        </form>
      ) : null}
    </Card>
  );
}
