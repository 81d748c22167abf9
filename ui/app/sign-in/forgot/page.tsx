import { Placeholder } from "@/app/placeholder";

export default function SignInForgotPage() {
  return <Placeholder title="Password reset" />;
}
