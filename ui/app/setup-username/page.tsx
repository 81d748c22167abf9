import { UsernameSetupPage } from "@/features/auth/UsernameSetupPage";

export default function Page() {
  return <UsernameSetupPage />;
}
