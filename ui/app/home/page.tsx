import { Placeholder } from "@/app/placeholder";

export default function HomePage() {
  return <Placeholder title="Home" />;
}
