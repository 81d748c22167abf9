import { SignInPage } from "@/features/auth/SignInPage";

export default function Page() {
  return <SignInPage />;
}
