"use client";
import { useEffect, useState, type FormEvent } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { AppLink } from "@/lib/components/AppLink";
import { useAppRouter, useSearchParams } from "@/lib/router";
import { DeviceLinkCard } from "@/features/keys/DeviceLinkCard";
import { signOutNotice } from "@/features/session/sign-out";
import { AppleSignInButton } from "./AppleSignInButton";
import { AuthHeader, AuthShell, Card, Divider, ErrorBox, EXAMPLE_EMAIL, Field, Heading, inputClass, InfoBox, primaryButton, textButton } from "./parts";
import { callbackErrorText, signIn } from "./sign-in";

export const SHOW_QR_SIGN_IN_EVENT = "sonvex:show-qr-sign-in";

// /sign-in: the code that the phone scans (the default), or the form.
export function SignInPage() {
  const router = useAppRouter();
  const [view, setView] = useState<"code" | "form">("code");
  // A sign-out here that the server did not hear of is told in both views.
  const [notice] = useState(signOutNotice);

  useEffect(() => {
    void getBackendClient()
      .auth.getSession()
      .then(({ data }) => {
        if (data.session) router.replace("/home");
      });
  }, [router]);

  useEffect(() => {
    const show = () => setView("code");
    window.addEventListener(SHOW_QR_SIGN_IN_EVENT, show);
    return () => window.removeEventListener(SHOW_QR_SIGN_IN_EVENT, show);
  }, []);

  if (view === "form") return <SignInForm notice={notice} />;
  return (
    <AuthShell>
      <InfoBox text={notice} />
      <Heading title="Sign in to Sonvex" line="Scan with your iPhone. Your music unlocks on this computer too." />
      <DeviceLinkCard purpose="signIn" variant="hero" onLinked={() => router.replace("/home")} />
      <button type="button" className={`${textButton} mt-8`} onClick={() => setView("form")}>
        Or sign in with email/Apple ID
      </button>
      <p className="mt-4 text-center text-sm text-neutral-400">
        New to Sonvex?{" "}
        <AppLink href="/sign-up" className="text-white underline-offset-2 hover:underline">
          Create an account
        </AppLink>
      </p>
    </AuthShell>
  );
}

function SignInForm({ notice }: { notice: string | null }) {
  const router = useAppRouter();
  const params = useSearchParams();
  const [checking, setChecking] = useState(true);
  const [identifier, setIdentifier] = useState("");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(() => callbackErrorText(params?.get("error") ?? null, params?.get("error_description") ?? null));
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    void getBackendClient()
      .auth.getSession()
      .then(({ data }) => {
        if (!live) return;
        if (data.session) router.replace("/tracks");
        else setChecking(false);
      });
    return () => {
      live = false;
    };
  }, [router]);

  if (checking) return null;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    setBusy(true);
    const out = await signIn(getBackendClient(), identifier, password).catch(() => ({ error: "Something went wrong. Please try again." }));
    setBusy(false);
    if ("error" in out) {
      setError(out.error);
      return;
    }
    router.push(out.next);
    if (out.next === "/dashboard") router.refresh();
  };

  return (
    <AuthShell
      header={
        <AuthHeader>
          New here?{" "}
          <AppLink href="/sign-up" className="text-white hover:underline">
            Create account
          </AppLink>
        </AuthHeader>
      }
    >
      <InfoBox text={notice} />
      <Heading title="Welcome back" line="Sign in to your Sonvex vault." />
      <Card>
        <AppleSignInButton onError={(t) => setError(t === "" ? null : t)} />
        <Divider />
        <form noValidate onSubmit={submit}>
          <ErrorBox text={error} />
          <Field label="Email or username">
            <input
              type="text"
              className={`${inputClass} border-white/15`}
              placeholder={`${EXAMPLE_EMAIL} or @yourname`}
              autoCapitalize="none"
              autoCorrect="off"
              value={identifier}
              onChange={(e) => setIdentifier(e.target.value)}
            />
          </Field>
          <Field label="Password">
            <input
              type="password"
              className={`${inputClass} border-white/15`}
              placeholder="Your password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </Field>
          <div className="mb-4 text-right">
            <AppLink href="/sign-in/forgot" className="text-xs text-neutral-400 hover:text-white">
              Forgot password?
            </AppLink>
          </div>
          <button type="submit" className={primaryButton} disabled={busy}>
            {busy ? "Signing in..." : "Sign in"}
          </button>
        </form>
      </Card>
      <button type="button" className={`${textButton} mt-6`} onClick={() => window.dispatchEvent(new Event(SHOW_QR_SIGN_IN_EVENT))}>
        Sign in with iPhone instead
      </button>
    </AuthShell>
  );
}
