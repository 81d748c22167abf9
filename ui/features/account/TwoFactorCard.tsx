"use client";
import { useCallback, useEffect, useState } from "react";
import type { Factor } from "@supabase/supabase-js";
import { cleanTotp } from "@/features/auth/mfa";
import { getBackendClient } from "@/lib/backend/client";
import { confirmEnrolment, startEnrolment, unenrollAll, verifiedTotpFactors, type Enrolment } from "./api";
import { Card, ErrorBox, inputClass, primaryButton, secondaryButton } from "./parts";
import { twoFactorView } from "./rules";

// A second factor from an authenticator app: enrol with a QR code or the
// secret, confirm with a code; disable removes every authenticator.
export function TwoFactorCard() {
  // Null while unknown: not listed yet, or the listing failed.
  const [factors, setFactors] = useState<Factor[] | null>(null);
  const [listing, setListing] = useState(true);
  const [enrolment, setEnrolment] = useState<Enrolment | null>(null);
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  // Each "Try again" lists the factors once more.
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let alive = true;
    void verifiedTotpFactors(getBackendClient()).then((r) => {
      if (!alive) return;
      setFactors(r.factors);
      setError(r.error);
      setListing(false);
    });
    return () => {
      alive = false;
    };
  }, [attempt]);

  const listAgain = useCallback(() => {
    setError(null);
    setListing(true);
    setAttempt((n) => n + 1);
  }, []);

  const enable = async () => {
    setError(null);
    setWorking(true);
    const r = await startEnrolment(getBackendClient());
    setWorking(false);
    if ("error" in r) {
      setError(r.error);
      return;
    }
    setEnrolment(r.enrolment);
    setCode("");
  };

  const confirm = async () => {
    if (!enrolment || working) return;
    setError(null);
    setWorking(true);
    const problem = await confirmEnrolment(getBackendClient(), enrolment.factorId, code);
    setWorking(false);
    if (problem) {
      setError(problem);
      return;
    }
    setFactors([{ id: enrolment.factorId, factor_type: "totp", status: "verified" } as Factor]);
    setEnrolment(null);
    setCode("");
  };

  const disable = async () => {
    if (!window.confirm("Disable two-factor authentication? Your account will be less secure.")) return;
    setError(null);
    setWorking(true);
    const r = await unenrollAll(getBackendClient(), factors ?? []);
    setFactors(r.left);
    setError(r.error);
    setWorking(false);
  };

  const view = twoFactorView(listing, factors, enrolment !== null);
  const enabled = view === "enabled";
  return (
    <Card
      title="Two-factor authentication"
      action={
        view === "listing" || view === "unknown" ? null : (
          <span className={`rounded-full px-2.5 py-0.5 text-xs ${enabled ? "bg-green-500/15 text-green-400" : "bg-white/10 text-neutral-400"}`}>
            {enabled ? "Enabled" : "Disabled"}
          </span>
        )
      }
    >
      <p className="mt-1 text-sm text-neutral-400">Use Google Authenticator, Authy, or any TOTP app.</p>
      {/* During an enrolment the message goes under the code, where the user looks. */}
      {view !== "enrolling" && <ErrorBox text={error} />}
      <div className="mt-4">
        {view === "listing" ? (
          <p className="text-sm text-neutral-400">Loading…</p>
        ) : view === "unknown" ? (
          <button type="button" className={secondaryButton} onClick={listAgain}>
            Try again
          </button>
        ) : enabled ? (
          <button type="button" className={secondaryButton} disabled={working} onClick={() => void disable()}>
            {working ? "Working…" : "Disable 2FA"}
          </button>
        ) : view === "enrolling" && enrolment ? (
          <div>
            {/* eslint-disable-next-line @next/next/no-img-element */}
            <img src={enrolment.qr} alt="QR code" width={240} height={240} className="h-60 w-60 rounded-lg bg-white" style={{ imageRendering: "pixelated" }} />
            <p className="mt-3 text-sm text-neutral-300">Scan with your TOTP app.</p>
            <p className="mt-2 text-xs text-neutral-400">Can&apos;t scan? Enter manually:</p>
            <p data-testid="totp-secret" className="mt-1 select-all font-mono text-sm text-white">
              {enrolment.grouped}
            </p>
            <form
              className="mt-4"
              onSubmit={(e) => {
                e.preventDefault();
                if (code.length === 6 && !working) void confirm();
              }}
            >
              <label className="block text-sm text-neutral-300">
                Enter 6-digit code to confirm
                <input
                  autoFocus
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  placeholder="000000"
                  className={`${inputClass} font-mono tracking-widest`}
                  value={code}
                  onChange={(e) => setCode(cleanTotp(e.target.value))}
                />
              </label>
              <div className="mt-3 flex gap-2">
                <button type="submit" className={primaryButton} disabled={working || code.length !== 6}>
                  {working ? "Verifying…" : "Confirm"}
                </button>
                <button type="button" className={secondaryButton} onClick={() => (setEnrolment(null), setError(null))}>
                  Cancel
                </button>
              </div>
              <ErrorBox text={error} />
            </form>
          </div>
        ) : (
          <button type="button" className={primaryButton} disabled={working} onClick={() => void enable()}>
            {working ? "Loading…" : "Enable 2FA"}
          </button>
        )}
      </div>
    </Card>
  );
}
