import { SharesPage } from "@/features/shares/SharesPage";

export default function Page() {
  return <SharesPage />;
}
