import { Placeholder } from "@/app/placeholder";

export default function ProfilePage() {
  return <Placeholder title="Profile" />;
}
