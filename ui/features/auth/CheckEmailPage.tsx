"use client";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { AppLink } from "@/lib/components/AppLink";
import { useAppRouter, useSearchParams } from "@/lib/router";
import { emptySlots, isComplete } from "./code-boxes";
import { AuthHeader, AuthShell, Card, CodeBoxes, ErrorBox, Heading, primaryButton, textButton, useBoxRefs } from "./parts";
import { isRateLimited, TOO_MANY_TRIES } from "./rate-limit";

const DIGITS = 6;
export const SENT_NOTICE_MS = 4000;

// /sign-up/check-email: the 6-digit code of the sign-up mail confirms the
// address and signs the new user in.
export function CheckEmailPage() {
  const router = useAppRouter();
  const email = useSearchParams()?.get("email") ?? "";
  const [slots, setSlots] = useState(() => emptySlots(DIGITS));
  const [error, setError] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);
  const boxes = useBoxRefs();
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const client = getBackendClient();

  useEffect(() => {
    boxes.current[0]?.focus();
    return () => {
      if (noticeTimer.current) clearTimeout(noticeTimer.current);
    };
  }, [boxes]);

  const verify = async (e: FormEvent) => {
    e.preventDefault();
    const token = slots.join("");
    if (token.length !== DIGITS || !email) return;
    setVerifying(true);
    setError(null);
    const { error: failed } = await client.auth.verifyOtp({ email, token, type: "email" }).catch((x: Error) => ({ error: x }));
    setVerifying(false);
    if (failed && isRateLimited(failed)) {
      setError(TOO_MANY_TRIES);
      return;
    }
    if (failed) {
      setError("Incorrect code or it has expired. Try resending.");
      setSlots(emptySlots(DIGITS));
      boxes.current[0]?.focus();
      return;
    }
    router.push("/tracks");
    router.refresh();
  };

  const resend = async () => {
    if (!email) return;
    setSending(true);
    await client.auth.resend({ email, type: "signup" }).catch(() => null);
    setSending(false);
    setSent(true);
    setSlots(emptySlots(DIGITS));
    setError(null);
    boxes.current[0]?.focus();
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setSent(false), SENT_NOTICE_MS);
  };

  return (
    <AuthShell
      header={
        <AuthHeader>
          <AppLink href="/sign-in" className="text-white hover:underline">
            Sign in
          </AppLink>
        </AuthHeader>
      }
    >
      <div aria-hidden className="mx-auto mb-4 flex h-12 w-12 items-center justify-center rounded-full bg-white/10 text-xl">
        ✉
      </div>
      <Heading
        title="Check your email"
        line={
          <>
            We sent a 6-digit code to <span className="text-white">{email || "your email"}</span>
          </>
        }
      />
      <Card>
        <form onSubmit={verify}>
          <CodeBoxes slots={slots} onChange={setSlots} onEdit={() => setError(null)} boxes={boxes} />
          <div className="mt-4">
            <ErrorBox text={error} />
          </div>
          {sent && <p className="mb-3 text-center text-sm text-green-400">New code sent — check your inbox.</p>}
          <button type="submit" className={primaryButton} disabled={verifying || !isComplete(slots)}>
            {verifying ? "Verifying…" : "Verify email"}
          </button>
        </form>
      </Card>
      <p className="mt-6 text-center text-sm text-neutral-400">
        Didn’t get it?{" "}
        <button type="button" className={textButton} disabled={sending} onClick={() => void resend()}>
          {sending ? "Sending…" : "Resend code"}
        </button>
      </p>
      <p className="mt-2 text-center text-xs text-neutral-500">Also check your spam folder.</p>
    </AuthShell>
  );
}
