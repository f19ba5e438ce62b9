import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { emit, listen, shellTheme } from "@/platform";
import { applyTheme, initialTheme, isThemeId, themeById, type ThemeId } from "./themes";

export { initialTheme };

interface ThemeContextValue {
  theme: ThemeId;
  setTheme(id: ThemeId): void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage may be unavailable; the theme still applies for this page
  }
}

export function ThemeProvider({
  children,
  defaultTheme = "black",
  storageKey = "zandrel-theme",
}: {
  children: ReactNode;
  defaultTheme?: ThemeId;
  storageKey?: string;
}) {
  const [theme, setThemeState] = useState<ThemeId>(() => initialTheme(storageKey, defaultTheme));

  useEffect(() => {
    applyTheme(document.documentElement, theme);
    // The shell's own pieces (a select's open list) follow; nothing here waits for it, so the first
    // paint does not either.
    shellTheme.set(themeById(theme).mode).catch(() => undefined);
  }, [theme]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === storageKey && isThemeId(event.newValue)) setThemeState(event.newValue);
    };
    window.addEventListener("storage", onStorage);
    let stop: (() => void) | null = null;
    let ended = false;
    listen("theme-changed", (payload) => {
      if (!isThemeId(payload)) return;
      writeStorage(storageKey, payload);
      setThemeState(payload);
    })
      .then((u) => {
        if (ended) u();
        else stop = u;
      })
      .catch(() => undefined);
    return () => {
      ended = true;
      window.removeEventListener("storage", onStorage);
      stop?.();
    };
  }, [storageKey]);

  const setTheme = useCallback(
    (id: ThemeId) => {
      writeStorage(storageKey, id);
      setThemeState(id);
      emit("theme-changed", id).catch(() => undefined);
    },
    [storageKey],
  );

  const value = useMemo(() => ({ theme, setTheme }), [theme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

const fallback: ThemeContextValue = { theme: "black", setTheme: () => {} };

export function useTheme(): ThemeContextValue {
  return useContext(ThemeContext) ?? fallback;
}
