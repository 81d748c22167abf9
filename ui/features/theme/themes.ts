// The colour themes: they tint the ambient background and the placeholder
// covers of tracks and playlists without art. Stored in local storage,
// applied on the document element.

export type ThemeId = "black" | "purple" | "red" | "green" | "blue";

export type Theme = { id: ThemeId; label: string; swatch: string; coverBackground: string };

export const THEMES: readonly Theme[] = [
  { id: "black", label: "Black", swatch: "#000", coverBackground: "linear-gradient(135deg, #292929 0%, #1a1a1a 100%)" },
  {
    id: "purple",
    label: "Sonvex OG",
    swatch: "rgb(51,26,115)",
    coverBackground: "linear-gradient(135deg, rgb(56,26,82) 0%, rgb(26,26,56) 100%)",
  },
  {
    id: "red",
    label: "Red",
    swatch: "rgb(128,15,26)",
    coverBackground: "linear-gradient(135deg, rgb(87,20,26) 0%, rgb(41,15,20) 100%)",
  },
  {
    id: "green",
    label: "Green",
    swatch: "rgb(13,97,56)",
    coverBackground: "linear-gradient(135deg, rgb(18,66,43) 0%, rgb(13,36,28) 100%)",
  },
  {
    id: "blue",
    label: "Blue",
    swatch: "rgb(20,51,140)",
    coverBackground: "linear-gradient(135deg, rgb(23,41,92) 0%, rgb(15,20,51) 100%)",
  },
];

export const THEME_KEY = "sonvex-theme";
export const OLD_COVER_KEY = "sonvex-default-cover";

function isThemeId(v: unknown): v is ThemeId {
  return THEMES.some((t) => t.id === v);
}

export function storedTheme(): ThemeId {
  try {
    const v = window.localStorage.getItem(THEME_KEY);
    return isThemeId(v) ? v : "black";
  } catch {
    return "black";
  }
}

export function applyTheme(id: ThemeId): void {
  try {
    window.localStorage.setItem(THEME_KEY, id);
  } catch {
    // storage unavailable: the theme still applies for this page load
  }
  const root = document.documentElement;
  if (id === "black") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", id);
  const theme = THEMES.find((t) => t.id === id);
  if (theme && id !== "black") root.style.setProperty("--default-cover-bg", theme.coverBackground);
  else root.style.removeProperty("--default-cover-bg");
}

// At start: the older cover setting is dropped, the stored theme applied.
export function applyStoredTheme(): void {
  try {
    window.localStorage.removeItem(OLD_COVER_KEY);
  } catch {
    // ignored
  }
  applyTheme(storedTheme());
}
