import { Placeholder } from "@/app/placeholder";

export default function PlaylistsPage() {
  return <Placeholder title="Playlists" />;
}
