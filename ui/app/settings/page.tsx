import { Placeholder } from "@/app/placeholder";

export default function SettingsPage() {
  return <Placeholder title="Settings" />;
}
