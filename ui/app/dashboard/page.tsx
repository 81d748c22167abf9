import { Placeholder } from "@/app/placeholder";

export default function DashboardPage() {
  return <Placeholder title="Dashboard" />;
}
