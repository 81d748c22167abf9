import { TrackPage } from "@/features/track/TrackPage";

export default function Page() {
  return <TrackPage />;
}
