// The line icons of the library pages (24 x 24 drawings).

const paths = {
  play: "M8 5.5v13l10.5-6.5z",
  lock: "M7 11V8a5 5 0 0110 0v3M6 11h12v9H6z",
  globe: "M12 21a9 9 0 100-18 9 9 0 000 18zM3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9s1-6.5 3.5-9z",
  share: "M12 4v11M8 8l4-4 4 4M5 13v5a2 2 0 002 2h10a2 2 0 002-2v-5",
  download: "M12 4v11M8 11l4 4 4-4M5 19h14",
  edit: "M4 20h4L19 9l-4-4L4 16zM14 6l4 4",
  trash: "M5 7h14M10 7V5h4v2M7 7l1 13h8l1-13",
  list: "M4 6h16M4 12h16M4 18h16",
  grid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  shuffle: "M4 7h3l10 10h3M17 4l3 3-3 3M4 17h3l3-3M14 10l3-3h3M17 20l3-3-3-3",
  close: "M6 6l12 12M18 6L6 18",
  upload: "M12 16V5M8 9l4-4 4 4M5 19h14",
  next: "M4 6h10M4 11h10M4 16h6M16 13l5 3-5 3z",
  check: "M5 12.5l4.5 4.5L19 7.5",
  playlist: "M4 6h11M4 11h11M4 16h7M18 17.5V6l3-1M16 19.5a2 2 0 100-4 2 2 0 000 4z",
  search: "M11 18a7 7 0 100-14 7 7 0 000 14zM16 16l4 4",
} as const;

export type LibraryIconName = keyof typeof paths;

export function LibraryIcon({ name, className = "h-4 w-4", label }: { name: LibraryIconName; className?: string; label?: string }) {
  const filled = name === "play";
  return (
    <svg
      viewBox="0 0 24 24"
      className={className}
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      {...(label ? { role: "img", "aria-label": label } : { "aria-hidden": true })}
    >
      {label ? <title>{label}</title> : null}
      <path d={paths[name]} />
    </svg>
  );
}

export function Spinner({ className = "h-4 w-4" }: { className?: string }) {
  return <span aria-hidden="true" className={`inline-block animate-spin rounded-full border-2 border-white/20 border-t-white ${className}`} />;
}
