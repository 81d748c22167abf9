import { OpenLinkPage } from "@/features/open-link/OpenLinkPage";

export default function Page() {
  return <OpenLinkPage />;
}
