// Hands bytes to the web view as a download: an object URL clicked through
// a temporary link with the file's name. The URL is released once the web
// view has had time to read it (a desktop web view reads it after the click
// returns).

export const RELEASE_AFTER_MS = 60_000;

export function saveBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob);
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.rel = "noopener";
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_AFTER_MS);
}
