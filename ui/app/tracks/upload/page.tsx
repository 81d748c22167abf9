import { UploadPage } from "@/features/upload/UploadPage";

export default function TracksUploadPage() {
  return <UploadPage />;
}
