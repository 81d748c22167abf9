import { CheckEmailPage } from "@/features/auth/CheckEmailPage";

export default function Page() {
  return <CheckEmailPage />;
}
