import { Placeholder } from "@/app/placeholder";

export default function TrackPage() {
  return <Placeholder title="Track" />;
}
