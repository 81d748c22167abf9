import { AccountSettingsPage } from "@/features/account/AccountSettingsPage";

export default function SettingsPage() {
  return <AccountSettingsPage />;
}
