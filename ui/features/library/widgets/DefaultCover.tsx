// The cover drawn for a track or playlist without a picture: it fills its
// parent, takes the theme's cover background, and shows a note (a track) or
// a list with a note (a playlist) sized to the box. A box of a fixed `size`
// (its side in pixels, as in the list rows) has the drawing sized from it,
// so that it need not be a size container, which costs a style pass of its
// own in every layout.

export function DefaultCover({ className = "", playlist = false, size }: { className?: string; playlist?: boolean; size?: number }) {
  // 1cqmin of the box.
  const unit = (n: number) => (size === undefined ? `${n}cqmin` : `${(n * size) / 100}px`);
  return (
    <div
      aria-hidden="true"
      className={`${size === undefined ? "@container " : ""}flex h-full w-full items-center justify-center overflow-hidden rounded-[inherit] ${className}`}
      style={{ background: "var(--default-cover-bg, linear-gradient(135deg, #292929 0%, #1a1a1a 100%))", ...(size === undefined ? { containerType: "size" } : {}) }}
    >
      {playlist ? (
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" className="text-white/40" style={{ width: unit(40), height: unit(40) }}>
          <path d="M3 6h11M3 11h11M3 16h7" />
          <path d="M18 17.5V6l3-1" />
          <circle cx="16" cy="17.5" r="2" />
        </svg>
      ) : (
        <span className="leading-none text-white/20" style={{ fontSize: unit(30) }}>
          ♪
        </span>
      )}
    </div>
  );
}
