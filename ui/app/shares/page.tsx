import { Placeholder } from "@/app/placeholder";

export default function SharesPage() {
  return <Placeholder title="Shares" />;
}
