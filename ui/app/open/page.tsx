import { Placeholder } from "@/app/placeholder";

export default function OpenPage() {
  return <Placeholder title="Open link" />;
}
