import { Placeholder } from "@/app/placeholder";

export default function SignInMfaPage() {
  return <Placeholder title="Second factor" />;
}
