import { Placeholder } from "@/app/placeholder";

export default function TracksUploadPage() {
  return <Placeholder title="Upload" />;
}
