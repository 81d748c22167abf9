import { Placeholder } from "@/app/placeholder";

export default function UserPage() {
  return <Placeholder title="Profile" />;
}
