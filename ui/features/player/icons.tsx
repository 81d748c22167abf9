// The player's icons (24 x 24 line drawings).

const paths = {
  play: "M8 5.5v13l10.5-6.5z",
  pause: "M8 5h3v14H8zM13 5h3v14h-3z",
  next: "M6 6l9 6-9 6zM17 6h2v12h-2z",
  prev: "M18 6l-9 6 9 6zM5 6h2v12H5z",
  shuffle: "M4 7h3l10 10h3M17 4l3 3-3 3M4 17h3l3-3M14 10l3-3h3M17 20l3-3-3-3",
  repeat: "M5 11V9a2 2 0 012-2h11M15 4l3 3-3 3M19 13v2a2 2 0 01-2 2H6M9 20l-3-3 3-3",
  queue: "M4 6h12M4 11h12M4 16h8M18 14v6M15 17h6",
  clock: "M12 7v5l3 2M12 21a9 9 0 110-18 9 9 0 010 18z",
  share: "M12 4v11M8 8l4-4 4 4M5 13v5a2 2 0 002 2h10a2 2 0 002-2v-5",
  volumeFull: "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 010 6M18.5 6.5a7.5 7.5 0 010 11",
  volumeLow: "M4 9h4l5-4v14l-5-4H4zM16 9a4 4 0 010 6",
  volumeMuted: "M4 9h4l5-4v14l-5-4H4zM16 9l5 6M21 9l-5 6",
  collapse: "M6 9l6 6 6-6",
  close: "M6 6l12 12M18 6L6 18",
  grip: "M9 6h.01M9 12h.01M9 18h.01M15 6h.01M15 12h.01M15 18h.01",
  lock: "M7 11V8a5 5 0 0110 0v3M6 11h12v9H6z",
} as const;

export type IconName = keyof typeof paths;

export function Icon({ name, className = "h-5 w-5" }: { name: IconName; className?: string }) {
  const filled = name === "play" || name === "pause" || name === "next" || name === "prev";
  return (
    <svg
      viewBox="0 0 24 24"
      className={className}
      aria-hidden="true"
      fill={filled ? "currentColor" : "none"}
      stroke={filled ? "none" : "currentColor"}
      strokeWidth={name === "grip" ? 3 : 1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={paths[name]} />
    </svg>
  );
}
