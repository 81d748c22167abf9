import { ResetPasswordPage } from "@/features/auth/ResetPasswordPage";

export default function Page() {
  return <ResetPasswordPage />;
}
