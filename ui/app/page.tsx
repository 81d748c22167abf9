import { Placeholder } from "@/app/placeholder";

export default function RootPage() {
  return <Placeholder title="Sonvex" />;
}
