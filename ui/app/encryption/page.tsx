import { Placeholder } from "@/app/placeholder";

export default function EncryptionPage() {
  return <Placeholder title="Encryption" />;
}
