"use client";
import { useState, type FormEvent } from "react";
import { useAppRouter } from "@/lib/router";
import { getBackendClient } from "@/lib/backend/client";
import { isNativeShell } from "@/lib/native";
import { keyStatus } from "@/features/keys/key-status";
import { afterUsernamePath } from "@/features/keys/setup-offer";
import { AuthShell, ErrorBox, primaryButton } from "./parts";
import { CHECK_DELAY_MS, checkAvailability, cleanUsername, saveUsername, statusBeforeCheck, usernameHint } from "./username";
import { useUsernameCheck, UsernameStatusMark } from "./username-check";

// Where the new username leads: in the desktop program an account without
// a key goes on to set one up.
async function nextPath(): Promise<string> {
  if (!isNativeShell()) return afterUsernamePath(null, false);
  const { data } = await getBackendClient().auth.getSession();
  const userId = data.session?.user.id;
  return afterUsernamePath(userId ? await keyStatus(userId) : null, true);
}

// /setup-username: a signed-in user without a username chooses one.
export function UsernameSetupPage() {
  const router = useAppRouter();
  const [name, setName] = useState("");
  const { status, update } = useUsernameCheck(checkAvailability, CHECK_DELAY_MS);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const change = (typed: string) => {
    const next = cleanUsername(typed);
    setName(next);
    update(next, statusBeforeCheck(next));
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (status !== "available" || busy) return;
    setBusy(true);
    setError(null);
    const problem = await saveUsername(name);
    setBusy(false);
    if (problem) {
      setError(problem);
      return;
    }
    router.push(await nextPath());
    router.refresh();
  };

  const hint = usernameHint(status, name);
  return (
    <AuthShell header={<div />}>
      <p className="mb-2 text-center text-sm font-semibold text-neutral-400">Sonvex</p>
      <h1 className="text-center text-2xl font-semibold text-white">Choose your username</h1>
      <p className="mb-8 mt-2 text-center text-sm text-neutral-400">This is how people will identify you on Sonvex.</p>
      <form onSubmit={submit}>
        <div className="flex items-center rounded-lg border border-white/15 bg-black/30 px-3">
          <span className="text-neutral-400">@</span>
          <input
            aria-label="Username"
            autoFocus
            placeholder="yourname"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="none"
            spellCheck={false}
            value={name}
            onChange={(e) => change(e.target.value)}
            className="flex-1 bg-transparent px-1 py-2.5 text-white outline-none"
          />
          <UsernameStatusMark status={status} />
        </div>
        <p className={`mt-2 min-h-5 text-xs ${hint?.tone === "good" ? "text-green-400" : "text-red-400"}`}>{hint?.text}</p>
        <div className="mt-2">
          <ErrorBox text={error} />
        </div>
        <button type="submit" className={primaryButton} disabled={status !== "available" || busy}>
          {busy ? "Setting up…" : "Continue"}
        </button>
      </form>
      <p className="mt-4 text-center text-xs text-neutral-500">You can change this in Settings (once every 30 days).</p>
    </AuthShell>
  );
}
