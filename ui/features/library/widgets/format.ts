// The number formats of the library pages.

const DAY_MS = 86_400_000;
const MIB = 1_048_576;

// "3:07" for 187 seconds; nothing for 0 or no value.
export function formatDuration(seconds: number | null | undefined): string {
  if (!seconds || !Number.isFinite(seconds) || seconds <= 0) return "";
  const s = Math.floor(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// "1024 KB" below 1 MiB, "1.0 MB" from there; nothing for 0 or no value.
export function formatFileSize(bytes: number | null | undefined): string {
  if (!bytes || !Number.isFinite(bytes) || bytes <= 0) return "";
  if (bytes < MIB) return `${(bytes / 1024).toFixed(0)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

// The age of a library row: "Today", "Yesterday", "<d>d ago", "<m>mo ago".
export function formatAge(createdAt: string | number | Date, now: number = Date.now()): string {
  const d = Math.floor((now - new Date(createdAt).getTime()) / DAY_MS);
  if (d <= 0) return "Today";
  if (d === 1) return "Yesterday";
  if (d < 30) return `${d}d ago`;
  return `${Math.floor(d / 30)}mo ago`;
}

// The extension of a downloaded file's name, from the track's format.
export function downloadExtension(format: string | null | undefined): string {
  if (!format) return "mp3";
  return format.toLowerCase().replace("mpeg", "mp3");
}

// A track's format as shown: upper case, "MPEG" as "MP3".
export function formatLabel(format: string | null | undefined): string {
  return (format ?? "").toUpperCase().replace("MPEG", "MP3");
}
