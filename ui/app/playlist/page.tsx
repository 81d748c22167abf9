import { PlaylistPage } from "@/features/playlists/PlaylistPage";

export default function Page() {
  return <PlaylistPage />;
}
