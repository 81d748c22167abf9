// The password rules of the sign-up form and of the new password after a
// reset, and how the backend's refusal of a sign-up is told.

export type SignUpFields = { email: string; password: string; confirmPassword: string };
export type SignUpErrors = Partial<Record<keyof SignUpFields, string>>;

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function signUpErrors(f: SignUpFields): SignUpErrors {
  const errors: SignUpErrors = {};
  if (!EMAIL.test(f.email)) errors.email = "Please enter a valid email address.";
  const p = f.password;
  if (p.length < 8) errors.password = "Password must be at least 8 characters.";
  else if (!/[a-z]/.test(p)) errors.password = "Password must include a lowercase letter.";
  else if (!/[A-Z]/.test(p)) errors.password = "Password must include an uppercase letter.";
  else if (!/[0-9]/.test(p)) errors.password = "Password must include a number.";
  else if (f.confirmPassword !== p) errors.confirmPassword = "Passwords do not match.";
  return errors;
}

export function signUpFailureText(message: string): string {
  const m = message.toLowerCase();
  if (m.includes("already registered") || m.includes("already been registered")) {
    return "An account with this email already exists. Try signing in instead.";
  }
  if (m.includes("password")) return message.charAt(0).toUpperCase() + message.slice(1);
  return "Something went wrong. Please try again.";
}

// The new password of a reset: the first problem, or null.
export function newPasswordProblem(password: string, confirmation: string): string | null {
  if (password.length < 8) return "Password must be at least 8 characters.";
  if (!/[a-z]/.test(password) || !/[A-Z]/.test(password) || !/[0-9]/.test(password)) {
    return "Use upper- and lower-case letters and a number.";
  }
  if (password !== confirmation) return "Passwords don\u2019t match.";
  return null;
}
