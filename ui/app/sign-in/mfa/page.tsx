import { MfaPage } from "@/features/auth/MfaPage";

export default function Page() {
  return <MfaPage />;
}
