import { Placeholder } from "@/app/placeholder";

export default function AnalyticsPage() {
  return <Placeholder title="Analytics" />;
}
