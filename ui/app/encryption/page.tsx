import { EncryptionPage } from "@/features/keys/EncryptionPage";

export default function Page() {
  return <EncryptionPage />;
}
