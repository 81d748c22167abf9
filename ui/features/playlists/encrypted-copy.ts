// The own encrypted copy of another member's track, made before it is
// added to a playlist or saved to the library.
export { saveEncryptedCopy, type SourceTrack as CopySource } from "@/features/grants";
