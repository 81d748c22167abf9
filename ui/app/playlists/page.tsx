import { PlaylistsPage } from "@/features/playlists/PlaylistsPage";

export default function Page() {
  return <PlaylistsPage />;
}
