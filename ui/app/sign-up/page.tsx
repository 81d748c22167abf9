import { Placeholder } from "@/app/placeholder";

export default function SignUpPage() {
  return <Placeholder title="Sign up" />;
}
