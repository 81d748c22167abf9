import { Placeholder } from "@/app/placeholder";

export default function TracksPage() {
  return <Placeholder title="Library" />;
}
