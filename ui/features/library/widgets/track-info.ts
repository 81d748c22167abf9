// The lines of the track information panel: label and value, empty values
// left out.

import { downloadExtension, formatDuration, formatFileSize, formatLabel } from "./format";

export type InfoTrack = {
  original_filename?: string | null;
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  year?: number | null;
  format?: string | null;
  file_size?: number | null;
  bitrate?: number | null;
  duration?: number | null;
  bpm?: number | null;
};

export type InfoLine = { label: string; value: string; tone?: "red" | "yellow" | "green" };

export function bitrateTone(kbps: number): "red" | "yellow" | "green" {
  if (kbps < 128) return "red";
  if (kbps < 256) return "yellow";
  return "green";
}

export function trackInfoLines(t: InfoTrack): InfoLine[] {
  const text = (v: string | number | null | undefined) => (v === null || v === undefined ? "" : String(v));
  const filename = t.original_filename || (t.title ? `${t.title}.${downloadExtension(t.format)}` : "");
  const lines: InfoLine[] = [
    { label: "Filename", value: filename },
    { label: "Title", value: text(t.title) },
    { label: "Artist", value: text(t.artist) },
    { label: "Album", value: text(t.album) },
    { label: "Year", value: text(t.year) },
    { label: "Format", value: formatLabel(t.format) },
    { label: "File size", value: formatFileSize(t.file_size) },
    t.bitrate ? { label: "Bitrate", value: `${t.bitrate} kbps`, tone: bitrateTone(t.bitrate) } : { label: "Bitrate", value: "" },
    { label: "Duration", value: formatDuration(t.duration) },
    { label: "BPM", value: text(t.bpm) },
  ];
  return lines.filter((l) => l.value !== "");
}
