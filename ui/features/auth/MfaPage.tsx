"use client";
import { useEffect, useRef, useState, type FormEvent, type MouseEvent } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { AppLink } from "@/lib/components/AppLink";
import { useAppRouter } from "@/lib/router";
import { webauthnRpId } from "@/lib/settings";
import { signOutOnThisDevice } from "@/features/session/sign-out";
import { firstMode, verifiedFactors, verifyTotpCode, type Factors, type MfaMode } from "./mfa";
import { AuthShell, Card, ErrorBox, Heading, primaryButton, textButton, TotpForm } from "./parts";
import type { Factor } from "./sign-in";
import { credentialToJSON, SECURITY_KEYS_UNAVAILABLE, toRequestOptions, webauthnAvailable, webauthnFailureText } from "./webauthn";
import { TOO_MANY_TRIES } from "./rate-limit";

// Signs in with a security key: the challenge, the browser's prompt, the
// verification. Fails with the text to show.
async function securityKeySignIn(factorId: string): Promise<void> {
  if (!webauthnAvailable()) throw new Error(SECURITY_KEYS_UNAVAILABLE);
  const client = getBackendClient();
  const rpId = webauthnRpId();
  const { data, error } = await client.auth.mfa.challenge({ factorId, webauthn: { rpId } } as never);
  if (error || !data) throw error ?? new Error("Challenge failed");
  const options = (data as { webauthn?: { credential_options?: { publicKey?: unknown } } }).webauthn?.credential_options?.publicKey;
  if (!options) throw new Error("No credential options received");
  const credential = await navigator.credentials.get({ publicKey: toRequestOptions(options as never) });
  if (!credential) throw new Error("Authentication cancelled");
  const json = credentialToJSON(credential as never);
  // The backend client serialises the response itself, through toJSON.
  const response = { ...json, toJSON: () => json };
  const verified = await client.auth.mfa.verify({
    factorId,
    challengeId: data.id,
    webauthn: { rpId, type: "request", credential_response: response },
  } as never);
  if (verified.error) throw verified.error;
}

// /sign-in/mfa: raises a password session to the second level.
export function MfaPage() {
  const router = useAppRouter();
  const [mode, setMode] = useState<MfaMode>("detecting");
  const [factors, setFactors] = useState<Factors>({ totp: null, webauthn: null });
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const keysUsable = webauthnAvailable();
  const leaving = useRef(false);

  useEffect(() => {
    let live = true;
    void getBackendClient()
      .auth.getUser()
      .then(({ data, error: failed }) => {
        if (!live) return;
        if (!data.user) {
          if (!failed) router.replace("/sign-in");
          return;
        }
        const f = verifiedFactors(data.user.factors as Factor[] | undefined);
        setFactors(f);
        const m = firstMode(f, webauthnAvailable());
        if (m) setMode(m);
        else router.replace("/dashboard");
      });
    return () => {
      live = false;
    };
  }, [router]);

  const succeeded = () => {
    router.push("/dashboard");
    router.refresh();
  };

  const authenticate = async () => {
    if (!factors.webauthn || busy) return;
    setError(null);
    setBusy(true);
    try {
      await securityKeySignIn(factors.webauthn);
    } catch (e) {
      setError(webauthnFailureText(e));
      setBusy(false);
      return;
    }
    succeeded();
  };

  const verifyCode = async (e: FormEvent) => {
    e.preventDefault();
    if (!factors.totp || code.length !== 6 || busy) return;
    setError(null);
    setBusy(true);
    const failed = await verifyTotpCode(getBackendClient(), factors.totp, code);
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
      setCode("");
      return;
    }
    succeeded();
  };

  if (mode === "detecting") {
    return (
      <AuthShell>
        <p className="text-center text-sm text-neutral-400">Loading…</p>
      </AuthShell>
    );
  }

  // Going back gives the half-finished sign-in up: with its session still
  // here the guard would bring the user straight back to this page, and
  // nobody else could sign in.
  const giveUp = async (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    if (leaving.current) return;
    leaving.current = true;
    await signOutOnThisDevice();
    router.replace("/sign-in");
  };

  const backToSignIn = (
    <AppLink href="/sign-in" onClick={(e) => void giveUp(e)} className="mt-6 block text-center text-sm text-neutral-400 hover:text-white">
      ← Back to sign in
    </AppLink>
  );

  if (mode === "unavailable") {
    return (
      <AuthShell>
        <Heading title="Security key" />
        <Card>
          <p role="alert" className="text-sm text-white">
            {SECURITY_KEYS_UNAVAILABLE}
          </p>
          <p className="mt-2 text-sm text-neutral-400">
            Add an authenticator app to your account on another device, then sign in here with its code.
          </p>
        </Card>
        {backToSignIn}
      </AuthShell>
    );
  }

  if (mode === "webauthn") {
    return (
      <AuthShell>
        <Heading title="Security key" line="Authenticate with your passkey or hardware security key." />
        <Card>
          <ErrorBox text={error} />
          <div className="flex flex-col items-center gap-4">
            <div aria-hidden className={`h-10 w-10 rounded-full border-2 border-white/40 ${busy ? "animate-spin border-t-transparent" : ""}`} />
            <p className="text-sm text-neutral-300">{busy ? "Waiting for your key or passkey…" : "Touch your security key or use Face ID / Touch ID."}</p>
            <button type="button" className={primaryButton} disabled={busy} onClick={() => void authenticate()}>
              {busy ? "Authenticating…" : "Authenticate"}
            </button>
            {factors.totp && (
              <button
                type="button"
                className={textButton}
                onClick={() => {
                  setMode("totp");
                  setError(null);
                  setBusy(false);
                }}
              >
                Use authenticator code instead
              </button>
            )}
          </div>
        </Card>
        {backToSignIn}
      </AuthShell>
    );
  }

  return (
    <AuthShell>
      <Heading title="Two-factor authentication" line="Enter the 6-digit code from your authenticator app." />
      <Card>
        <TotpForm code={code} onCode={setCode} onSubmit={verifyCode} busy={busy} error={error} />
        {factors.webauthn && keysUsable && (
          <button
            type="button"
            className={`${textButton} mt-4`}
            onClick={() => {
              setMode("webauthn");
              setError(null);
              setCode("");
            }}
          >
            Use security key instead
          </button>
        )}
      </Card>
      {backToSignIn}
    </AuthShell>
  );
}
