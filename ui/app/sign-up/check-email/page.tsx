import { Placeholder } from "@/app/placeholder";

export default function SignUpCheckEmailPage() {
  return <Placeholder title="Check your email" />;
}
