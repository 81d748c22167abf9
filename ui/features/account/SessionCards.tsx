"use client";
import { useState } from "react";
import { useAppRouter } from "@/lib/router";
import { signOutOnThisDevice } from "@/features/session/sign-out";
import { getBackendClient } from "@/lib/backend/client";
import { accountGone, deleteAccount } from "./api";
import { Card } from "./parts";
import { deletionConfirmed } from "./rules";

export function SignOutCard() {
  const router = useAppRouter();
  const [busy, setBusy] = useState(false);
  return (
    <Card title="Sign out">
      <p className="mt-1 text-sm text-neutral-400">Sign out of your account on this device.</p>
      <button
        type="button"
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          await signOutOnThisDevice();
          router.push("/");
        }}
        className="mt-4 rounded-full border border-white/15 px-4 py-2 text-sm text-white hover:bg-white/10 disabled:opacity-50"
      >
        {busy ? "Signing out…" : "Sign out"}
      </button>
    </Card>
  );
}

export function DeleteAccountCard() {
  const router = useAppRouter();
  const [deleting, setDeleting] = useState(false);

  const run = async () => {
    if (!window.confirm("Delete your account? This permanently removes all your tracks, playlists, and share links. This cannot be undone.")) return;
    if (!window.confirm('Are you absolutely sure? Type "delete" in the next prompt.')) return;
    if (!deletionConfirmed(window.prompt('Type "delete" to confirm:'))) return;
    if (deleting) return;
    setDeleting(true);
    // A refusal or a lost answer may follow a deletion that was made (a
    // retry after a lost answer is refused: the account is gone already).
    const sent = await deleteAccount();
    if (sent !== "done" && (await accountGone(getBackendClient())) !== true) {
      setDeleting(false);
      window.alert("Delete failed. Please try again.");
      return;
    }
    // The account is gone: nothing of it may stay signed in here, and there
    // is no session left at the server to speak of.
    await signOutOnThisDevice({ quiet: true });
    router.push("/");
  };

  return (
    <Card title="Delete account" tone="danger">
      <p className="mt-1 text-sm text-neutral-400">Permanently delete your account and all associated data.</p>
      <button
        type="button"
        disabled={deleting}
        onClick={() => void run()}
        className="mt-4 rounded-full bg-red-600 px-4 py-2 text-sm font-medium text-white hover:bg-red-500 disabled:opacity-50"
      >
        {deleting ? "Deleting…" : "Delete account"}
      </button>
    </Card>
  );
}
