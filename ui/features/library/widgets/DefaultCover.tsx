// The cover drawn for a track or playlist without a picture: it fills its
// parent, takes the theme's cover background, and shows a note (a track) or
// a list with a note (a playlist) sized to the box.

export function DefaultCover({ className = "", playlist = false }: { className?: string; playlist?: boolean }) {
  return (
    <div
      aria-hidden="true"
      className={`@container flex h-full w-full items-center justify-center overflow-hidden rounded-[inherit] ${className}`}
      style={{ background: "var(--default-cover-bg, linear-gradient(135deg, #292929 0%, #1a1a1a 100%))", containerType: "size" }}
    >
      {playlist ? (
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" className="text-white/40" style={{ width: "40cqmin", height: "40cqmin" }}>
          <path d="M3 6h11M3 11h11M3 16h7" />
          <path d="M18 17.5V6l3-1" />
          <circle cx="16" cy="17.5" r="2" />
        </svg>
      ) : (
        <span className="leading-none text-white/20" style={{ fontSize: "30cqmin" }}>
          ♪
        </span>
      )}
    </div>
  );
}
