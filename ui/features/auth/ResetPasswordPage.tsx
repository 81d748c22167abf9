"use client";
import { useEffect, useState, type FormEvent } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { AppLink } from "@/lib/components/AppLink";
import { useAppRouter } from "@/lib/router";
import { emptySlots, isComplete } from "./code-boxes";
import { AuthHeader, AuthShell, Card, CodeBoxes, ErrorBox, EXAMPLE_EMAIL, Field, Heading, inputClass, primaryButton, textButton, TotpForm, useBoxRefs } from "./parts";
import { secondFactorPending, verifyTotpCode } from "./mfa";
import { newPasswordProblem } from "./passwords";
import { SECURITY_KEYS_UNAVAILABLE } from "./webauthn";
import { afterSignInRoute } from "./sign-in";
import { isRateLimited, TOO_MANY_TRIES } from "./rate-limit";

export const RESEND_SECONDS = 60;
const DIGITS = 8;

// /sign-in/forgot: an 8-digit code by mail, then a new password. The
// backend lets a session change the password of an account with a second
// factor only once that factor is passed too, so such an account is asked
// for its authenticator code between the mailed code and the password.
export function ResetPasswordPage() {
  const router = useAppRouter();
  const [step, setStep] = useState<"email" | "code" | "factor" | "password">("email");
  const [factorId, setFactorId] = useState<string | null>(null);
  const [totp, setTotp] = useState("");
  const [email, setEmail] = useState("");
  const [slots, setSlots] = useState(() => emptySlots(DIGITS));
  const [password, setPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const boxes = useBoxRefs();
  const client = getBackendClient();

  useEffect(() => {
    if (countdown <= 0) return;
    const t = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(t);
  }, [countdown]);

  useEffect(() => {
    if (step === "code") boxes.current[0]?.focus();
  }, [step, boxes]);

  const send = async () => {
    await client.auth.resetPasswordForEmail(email.trim()).catch(() => null);
  };

  const submitEmail = async (e: FormEvent) => {
    e.preventDefault();
    if (email.trim() === "") return;
    setBusy(true);
    setError(null);
    await send();
    setBusy(false);
    setStep("code");
    setCountdown(RESEND_SECONDS);
  };

  const verify = async (e: FormEvent) => {
    e.preventDefault();
    const token = slots.join("");
    if (token.length !== DIGITS) return;
    setBusy(true);
    setError(null);
    const { error: failed } = await client.auth
      .verifyOtp({ email: email.trim(), token, type: "recovery" })
      .catch((x: Error) => ({ error: x }));
    if (failed && isRateLimited(failed)) {
      setBusy(false);
      setError(TOO_MANY_TRIES);
      return;
    }
    if (failed) {
      setBusy(false);
      setError("Incorrect or expired code. Try again, or resend a new one.");
      setSlots(emptySlots(DIGITS));
      boxes.current[0]?.focus();
      return;
    }
    const pending = await secondFactorPending(client).catch(() => null);
    setBusy(false);
    if (pending === "unavailable") {
      setError(SECURITY_KEYS_UNAVAILABLE);
      return;
    }
    if (pending) {
      setFactorId(pending.totp);
      setTotp("");
      setStep("factor");
      return;
    }
    setStep("password");
  };

  const verifyFactor = async (e: FormEvent) => {
    e.preventDefault();
    if (!factorId || totp.length !== 6 || busy) return;
    setBusy(true);
    setError(null);
    const failed = await verifyTotpCode(client, factorId, totp);
    setBusy(false);
    if (failed === "challenge") {
      setError("Could not start verification. Try signing in again.");
      return;
    }
    if (failed === "limited") {
      setError(TOO_MANY_TRIES);
      return;
    }
    if (failed === "code") {
      setError("Incorrect code. Please try again.");
      setTotp("");
      return;
    }
    setStep("password");
  };

  const resend = async () => {
    if (countdown > 0) return;
    setBusy(true);
    setError(null);
    await send();
    setBusy(false);
    setSlots(emptySlots(DIGITS));
    boxes.current[0]?.focus();
    setCountdown(RESEND_SECONDS);
  };

  const setNewPassword = async (e: FormEvent) => {
    e.preventDefault();
    const problem = newPasswordProblem(password, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    setError(null);
    const { error: failed } = await client.auth.updateUser({ password }).catch((x: Error) => ({ error: x }));
    if (failed) {
      setBusy(false);
      setError("Couldn’t set your new password. Please try again.");
      return;
    }
    // With the second factor passed above there is nothing left to ask.
    const { data: levels } = await client.auth.mfa.getAuthenticatorAssuranceLevel();
    const next = levels?.currentLevel === "aal2" ? "/dashboard" : await afterSignInRoute(client);
    setBusy(false);
    router.push(next);
    if (next === "/dashboard") router.refresh();
  };

  const goBack = () => {
    setError(null);
    if (step === "email") router.push("/sign-in");
    else setStep(step === "code" ? "email" : "code");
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
      <button
        type="button"
        aria-label={step === "email" ? "Cancel" : "Go back"}
        disabled={busy}
        onClick={goBack}
        className="mb-4 flex h-8 w-8 items-center justify-center rounded-full text-neutral-300 hover:bg-white/10 disabled:opacity-50"
      >
        {step === "email" ? "✕" : "‹"}
      </button>

      {step === "email" && (
        <>
          <Heading title="Reset your password" line="Enter your email and we’ll send you an 8-digit code." />
          <Card>
            {/* Without the browser's own check of the address: every address
                typed goes on to the code, as the page never tells which
                addresses have an account. */}
            <form noValidate onSubmit={submitEmail}>
              <ErrorBox text={error} />
              <Field label="Email">
                <input
                  type="email"
                  className={`${inputClass} border-white/15`}
                  placeholder={EXAMPLE_EMAIL}
                  autoCapitalize="none"
                  autoCorrect="off"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                />
              </Field>
              <button type="submit" className={primaryButton} disabled={busy || email.trim() === ""}>
                {busy ? "Sending…" : "Send code"}
              </button>
            </form>
          </Card>
        </>
      )}

      {step === "code" && (
        <>
          <Heading title="Enter your code" line={`If an account exists for ${email}, we sent an 8-digit code.`} />
          <Card>
            <form onSubmit={verify}>
              <ErrorBox text={error} />
              <CodeBoxes slots={slots} onChange={setSlots} onEdit={() => setError(null)} boxes={boxes} />
              <button type="submit" className={`${primaryButton} mt-6`} disabled={busy || !isComplete(slots)}>
                {busy ? "Verifying…" : "Verify code"}
              </button>
            </form>
          </Card>
          <p className="mt-6 text-center text-sm text-neutral-400">
            Didn’t get it?{" "}
            <button type="button" className={textButton} disabled={countdown > 0 || busy} onClick={() => void resend()}>
              {countdown > 0 ? `Resend in ${countdown}s` : "Resend code"}
            </button>
          </p>
          <p className="mt-2 text-center text-xs text-neutral-500">Also check your spam folder.</p>
        </>
      )}

      {step === "factor" && (
        <>
          <Heading title="Two-factor authentication" line="Enter the 6-digit code from your authenticator app." />
          <Card>
            <TotpForm code={totp} onCode={setTotp} onSubmit={verifyFactor} busy={busy} error={error} />
          </Card>
        </>
      )}

      {step === "password" && (
        <>
          <Heading title="Set a new password" line="Choose a strong password you haven’t used before." />
          <Card>
            <form onSubmit={setNewPassword}>
              <ErrorBox text={error} />
              <Field label="New password">
                <input
                  type="password"
                  className={`${inputClass} border-white/15`}
                  placeholder="At least 8 characters"
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                />
              </Field>
              <Field label="Confirm password">
                <input
                  type="password"
                  className={`${inputClass} border-white/15`}
                  placeholder="Re-enter your password"
                  value={confirmation}
                  onChange={(e) => setConfirmation(e.target.value)}
                />
              </Field>
              <button type="submit" className={primaryButton} disabled={busy || password === "" || confirmation === ""}>
                {busy ? "Saving…" : "Set password & continue"}
              </button>
            </form>
          </Card>
        </>
      )}
    </AuthShell>
  );
}
