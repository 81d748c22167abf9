import { Placeholder } from "@/app/placeholder";

export default function PlaylistPage() {
  return <Placeholder title="Playlist" />;
}
