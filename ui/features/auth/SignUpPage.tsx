"use client";
import { useState, type FormEvent } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { AppLink } from "@/lib/components/AppLink";
import { useAppRouter } from "@/lib/router";
import { AppleSignInButton } from "./AppleSignInButton";
import { AuthHeader, AuthShell, Card, Divider, ErrorBox, EXAMPLE_EMAIL, Field, Heading, inputClass, primaryButton } from "./parts";
import { signUpErrors, signUpFailureText, type SignUpErrors, type SignUpFields } from "./passwords";
import { signUp } from "./signup";

// /sign-up: a new account with an e-mail address and a password.
export function SignUpPage() {
  const router = useAppRouter();
  const [fields, setFields] = useState<SignUpFields>({ email: "", password: "", confirmPassword: "" });
  const [errors, setErrors] = useState<SignUpErrors>({});
  const [formError, setFormError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const edit = (name: keyof SignUpFields) => (e: React.ChangeEvent<HTMLInputElement>) => {
    setFields((f) => ({ ...f, [name]: e.target.value }));
    setErrors((x) => ({ ...x, [name]: undefined }));
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setFormError(null);
    const found = signUpErrors(fields);
    if (Object.keys(found).length > 0) {
      setErrors(found);
      return;
    }
    setBusy(true);
    const { error } = await signUp(getBackendClient(), fields.email, fields.password).catch((x: Error) => ({ error: x.message }));
    setBusy(false);
    if (error !== null) {
      setFormError(signUpFailureText(error));
      return;
    }
    router.push(`/sign-up/check-email?email=${encodeURIComponent(fields.email)}`);
  };

  const border = (name: keyof SignUpFields) => (errors[name] ? "border-red-500" : "border-white/15");

  return (
    <AuthShell
      header={
        <AuthHeader>
          Already have an account?{" "}
          <AppLink href="/sign-in" className="text-white hover:underline">
            Sign in
          </AppLink>
        </AuthHeader>
      }
    >
      <Heading title="Create your account" line="Your private vault for unreleased music." />
      <Card>
        <AppleSignInButton onError={(t) => setFormError(t === "" ? null : t)} />
        <Divider />
        <form noValidate onSubmit={submit}>
          <ErrorBox text={formError} />
          <Field label="Email" error={errors.email}>
            <input type="email" className={`${inputClass} ${border("email")}`} placeholder={EXAMPLE_EMAIL} value={fields.email} onChange={edit("email")} />
          </Field>
          <Field label="Password" error={errors.password}>
            <input
              type="password"
              className={`${inputClass} ${border("password")}`}
              placeholder="Min 8 chars, upper, lower, number"
              value={fields.password}
              onChange={edit("password")}
            />
          </Field>
          <Field label="Confirm password" error={errors.confirmPassword}>
            <input
              type="password"
              className={`${inputClass} ${border("confirmPassword")}`}
              placeholder="Repeat your password"
              value={fields.confirmPassword}
              onChange={edit("confirmPassword")}
            />
          </Field>
          <button type="submit" className={primaryButton} disabled={busy}>
            {busy ? "Creating account..." : "Create account"}
          </button>
        </form>
      </Card>
      <p className="mt-4 text-center text-xs text-neutral-500">By creating an account, you agree to Sonvex’s terms.</p>
    </AuthShell>
  );
}
