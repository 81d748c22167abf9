import { SignUpPage } from "@/features/auth/SignUpPage";

export default function Page() {
  return <SignUpPage />;
}
