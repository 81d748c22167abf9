import { LibraryPage } from "@/features/library/LibraryPage";

export default function Page() {
  return <LibraryPage />;
}
