import { Placeholder } from "@/app/placeholder";

export default function SignInPage() {
  return <Placeholder title="Sign in" />;
}
