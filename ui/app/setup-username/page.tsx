import { Placeholder } from "@/app/placeholder";

export default function SetupUsernamePage() {
  return <Placeholder title="Choose your username" />;
}
