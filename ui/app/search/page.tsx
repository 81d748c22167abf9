import { Placeholder } from "@/app/placeholder";

export default function SearchPage() {
  return <Placeholder title="Search" />;
}
