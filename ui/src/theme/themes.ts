// The two colour themes and the mapping of retired theme ids onto them.
export type ThemeId = "black" | "light";

export interface ThemePalette {
  background: string;
  foreground: string;
  card: string;
  cardForeground: string;
  popover: string;
  popoverForeground: string;
  primary: string;
  primaryForeground: string;
  secondary: string;
  secondaryForeground: string;
  muted: string;
  mutedForeground: string;
  accent: string;
  accentForeground: string;
  destructive: string;
  destructiveForeground: string;
  border: string;
  input: string;
  ring: string;
  radius: string;
}

export interface ThemeDefinition {
  id: ThemeId;
  label: string;
  description: string;
  category: string;
  mode: "dark" | "light";
  preview: { bg: string; card: string; primary: string; accent: string };
  palette: ThemePalette;
}

export const themeCatalogue: ThemeDefinition[] = [
  {
    id: "black",
    label: "Black",
    description: "Pure OLED black — minimal, zero distraction.",
    category: "Tech",
    mode: "dark",
    preview: { bg: "hsl(0 0% 0%)", card: "hsl(0 0% 5%)", primary: "hsl(0 0% 100%)", accent: "hsl(220 10% 50%)" },
    palette: {
      background: "0 0% 0%",
      foreground: "0 0% 92%",
      card: "0 0% 5%",
      cardForeground: "0 0% 92%",
      popover: "0 0% 5%",
      popoverForeground: "0 0% 92%",
      primary: "0 0% 100%",
      primaryForeground: "0 0% 0%",
      secondary: "0 0% 10%",
      secondaryForeground: "0 0% 80%",
      muted: "0 0% 8%",
      mutedForeground: "0 0% 60%",
      accent: "220 10% 42%",
      accentForeground: "0 0% 100%",
      destructive: "0 84% 64%",
      destructiveForeground: "0 0% 0%",
      border: "0 0% 12%",
      input: "0 0% 12%",
      ring: "0 0% 100%",
      radius: "0.5rem",
    },
  },
  {
    id: "light",
    label: "Light",
    description: "Clean and bright — crisp white with sharp contrast.",
    category: "Professional",
    mode: "light",
    preview: { bg: "hsl(0 0% 100%)", card: "hsl(0 0% 97%)", primary: "hsl(222 47% 11%)", accent: "hsl(221 83% 53%)" },
    palette: {
      background: "0 0% 100%",
      foreground: "222 47% 11%",
      card: "0 0% 97%",
      cardForeground: "222 47% 11%",
      popover: "0 0% 100%",
      popoverForeground: "222 47% 11%",
      primary: "222 47% 11%",
      primaryForeground: "0 0% 100%",
      secondary: "210 20% 96%",
      secondaryForeground: "222 40% 20%",
      muted: "210 16% 95%",
      mutedForeground: "215 16% 40%",
      accent: "221 83% 53%",
      accentForeground: "0 0% 100%",
      destructive: "0 72% 45%",
      destructiveForeground: "0 0% 100%",
      border: "214 20% 90%",
      input: "214 20% 90%",
      ring: "222 47% 11%",
      radius: "0.5rem",
    },
  },
];

const DARK_LEGACY = new Set([
  "void", "ghost", "carbon", "hex", "storm", "stealth", "hologram", "dracula", "cybernetics", "quantum",
  "mecha", "plasma", "neon-tokyo", "obsidian", "nebula", "infrared", "nova", "synthwave", "abyss", "dark",
  "midnight", "graphite", "noir", "forest", "matrix", "ocean", "cobalt", "aurora", "monokai", "cyberpunk",
  "nord", "sunset", "sunrise", "signal", "orvakin",
]);
const LIGHT_LEGACY = new Set(["paper", "chalk", "solar", "arctic", "ivory", "light", "sandstone", "rose"]);

export function isThemeId(value: unknown): value is ThemeId {
  return value === "black" || value === "light";
}

export function themeById(id: ThemeId): ThemeDefinition {
  return themeCatalogue.find((t) => t.id === id) ?? themeCatalogue[0];
}

/** Maps an id of a retired theme onto one of the two themes; none for anything unknown. */
export function resolveLegacyTheme(value: string | null | undefined, prefersDark: () => boolean): ThemeId | null {
  if (!value) return null;
  if (value === "system") return prefersDark() ? "black" : "light";
  if (DARK_LEGACY.has(value)) return "black";
  if (LIGHT_LEGACY.has(value)) return "light";
  return null;
}

function kebab(key: string): string {
  return key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
}

/** Writes the palette as CSS custom properties on the element. */
export function applyPalette(element: HTMLElement, palette: ThemePalette): void {
  for (const [key, value] of Object.entries(palette)) element.style.setProperty(`--${kebab(key)}`, value);
}

/** Applies a theme to the document element: mode class, data attribute and palette. */
export function applyTheme(element: HTMLElement, id: ThemeId): void {
  const theme = themeById(id);
  element.classList.remove("light", "dark");
  element.classList.add(theme.mode);
  element.dataset.theme = theme.id;
  applyPalette(element, theme.palette);
}

function prefersDark(): boolean {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return true;
  }
}

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Where the pages keep the chosen theme, and the theme before any is chosen. */
export const THEME_STORAGE_KEY = "zandrel-theme";
export const DEFAULT_THEME: ThemeId = "black";

/** The theme a page starts with: the stored one, a legacy value's successor, else `defaultTheme`. */
export function initialTheme(storageKey: string, defaultTheme: ThemeId): ThemeId {
  const stored = readStorage(storageKey);
  if (isThemeId(stored)) return stored;
  return resolveLegacyTheme(stored, prefersDark) ?? defaultTheme;
}
