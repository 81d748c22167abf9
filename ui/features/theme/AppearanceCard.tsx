"use client";
import { useEffect, useState } from "react";
import { applyTheme, storedTheme, THEMES, type ThemeId } from "./themes";

// The theme picker of the settings page.
export function AppearanceCard() {
  const [selected, setSelected] = useState<ThemeId>("black");
  useEffect(() => setSelected(storedTheme()), []);
  return (
    <section className="rounded-2xl border border-white/10 bg-white/[0.03] p-5">
      <h2 className="text-base font-semibold text-white">Appearance</h2>
      <p className="mt-1 text-sm text-neutral-400">Theme color for the background and for covers of tracks and playlists without art.</p>
      <div className="mt-4 flex flex-wrap gap-4">
        {THEMES.map((t) => {
          const on = t.id === selected;
          return (
            <button
              key={t.id}
              type="button"
              aria-label={`${t.label} theme`}
              aria-pressed={on}
              onClick={() => {
                setSelected(t.id);
                applyTheme(t.id);
              }}
              className="flex flex-col items-center gap-1.5"
            >
              <span
                className={`block h-10 w-10 rounded-full border ${on ? "border-white ring-4 ring-white/20" : "border-white/15"}`}
                style={{ background: t.swatch }}
              />
              <span className={`text-[11px] ${on ? "text-white" : "text-neutral-500"}`}>{t.label}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
