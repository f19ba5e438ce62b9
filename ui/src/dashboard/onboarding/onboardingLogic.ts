import type { PlatformKind } from "../format";

export const ONBOARDING_KEY = "zandrel_onboarding_complete";
export const POLL_MS = 2_500;
export const SETTINGS_REFRESH_MS = 1_000;

const NAMES: Record<PlatformKind, Record<string, string>> = {
  windows: { Meta: "Win", Control: "Ctrl", Alt: "Alt", Shift: "Shift", Function: "Fn" },
  linux: { Meta: "Super", Control: "Ctrl", Alt: "Alt", Shift: "Shift", Function: "Fn" },
  mac: { Meta: "Command", Control: "Control", Alt: "Option", Shift: "Shift", Function: "Fn / Globe" },
};

/** "Control+Meta" → "Ctrl + Win" on Windows; no key gives "Not available". */
export function keyDisplay(key: string | null | undefined, platform: PlatformKind): string {
  if (!key) return "Not available";
  return key
    .split("+")
    .map((part) => NAMES[platform][part] ?? part)
    .join(" + ");
}

export function isOnboardingComplete(): boolean {
  try {
    return localStorage.getItem(ONBOARDING_KEY) === "true";
  } catch {
    return false;
  }
}

export function markOnboardingComplete(): void {
  try {
    localStorage.setItem(ONBOARDING_KEY, "true");
  } catch {
    // ignored: the overlay closes for this page all the same
  }
}
