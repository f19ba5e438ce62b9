// Tables of the settings page.

export const LOCAL_ACCURACY_PRESETS = [
  { id: "base.en", label: "Fast", hint: "Quickest — great for short notes." },
  { id: "small.en", label: "Balanced", hint: "Best for most people." },
  { id: "medium.en", label: "Accurate", hint: "Slower, highest accuracy." },
  { id: "parakeet-v3", label: "Multilingual", hint: "Parakeet V3 — fast, accurate, 25 languages." },
] as const;

export const CLOUD_LANGUAGES: [string, string][] = [
  ["auto", "Auto-detect"],
  ["en", "English"],
  ["es", "Spanish"],
  ["fr", "French"],
  ["de", "German"],
  ["it", "Italian"],
  ["pt", "Portuguese"],
  ["nl", "Dutch"],
  ["pl", "Polish"],
  ["ru", "Russian"],
  ["tr", "Turkish"],
  ["sv", "Swedish"],
  ["no", "Norwegian"],
  ["da", "Danish"],
  ["fi", "Finnish"],
  ["cs", "Czech"],
  ["el", "Greek"],
  ["he", "Hebrew"],
  ["ar", "Arabic"],
  ["hi", "Hindi"],
  ["id", "Indonesian"],
  ["ja", "Japanese"],
  ["ko", "Korean"],
  ["zh", "Chinese (Simplified)"],
  ["zh-Hant", "Chinese (Traditional)"],
  ["th", "Thai"],
  ["vi", "Vietnamese"],
  ["uk", "Ukrainian"],
  ["ro", "Romanian"],
  ["hu", "Hungarian"],
  ["ca", "Catalan"],
];

export const MIC_BOOSTS = [1, 2, 4, 6, 8] as const;
export const SYSTEM_DEFAULT = "__system_default__";
export const SUPPORT_EMAIL = "support@zandrel.app";

/** The launch-at-login line: where Zandrel waits after a start at login (Linux has no menu bar for it, but a system tray). */
export function launchAtLoginDescription(ua: string): string {
  return /windows|mac/i.test(ua)
    ? "Start Zandrel automatically when you log in, hidden in the menu bar."
    : "Start Zandrel automatically when you log in, hidden in the system tray.";
}

export function widgetShortcut(ua: string): string {
  return !/windows/i.test(ua) && /mac/i.test(ua) ? "Cmd+Shift+Space" : "Ctrl+Shift+Space";
}

export type WidgetVisibility = "always" | "recording" | "hidden";

export function widgetVisibility(shown: boolean, hiddenWhenIdle: boolean): WidgetVisibility {
  if (!shown) return "hidden";
  return hiddenWhenIdle ? "recording" : "always";
}
