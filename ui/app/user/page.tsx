import { PublicProfilePage } from "@/features/profile/PublicProfilePage";

export default function Page() {
  return <PublicProfilePage />;
}
