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

/** The Behavior card: one switch per setting, each with the command that stores it and what the notification says. */
export type ToggleKey = "launchAtLogin" | "recordingSounds" | "muteSystem" | "copyToClipboard" | "autoEnhance";

export interface ToggleSetting {
  title: string;
  description: string;
  command: "set_launch_at_login" | "set_recording_sound_enabled" | "set_mute_system_audio_while_recording" | "set_copy_to_clipboard" | "set_auto_enhance_prompt";
  on: string;
  off: string;
}

export const BEHAVIOR: [ToggleKey, ToggleSetting][] = [
  ["launchAtLogin", { title: "Launch at login", description: "Start Zandrel automatically when you log in, hidden in the menu bar.", command: "set_launch_at_login", on: "Zandrel will launch automatically at login", off: "Zandrel will no longer launch at login" }],
  ["recordingSounds", { title: "Recording sounds", description: "Chime when recording starts and stops.", command: "set_recording_sound_enabled", on: "Recording sounds on — a chime plays when the mic opens and closes", off: "Recording sounds off" }],
  ["muteSystem", { title: "Pause other audio while you talk", description: "Mutes your speakers during recording so the mic stays clean.", command: "set_mute_system_audio_while_recording", on: "System audio will mute while recording", off: "System audio mute disabled" }],
  ["copyToClipboard", { title: "Copy instead of typing it for you", description: "Puts transcripts on your clipboard to paste yourself.", command: "set_copy_to_clipboard", on: "Transcripts will be copied to your clipboard to paste manually", off: "Transcripts will be pasted into the focused text field" }],
  ["autoEnhance", { title: "Auto Enhance Prompt", description: "Rewrites every dictation into a polished AI prompt before pasting — no button click needed.", command: "set_auto_enhance_prompt", on: "Every dictation will be enhanced into a polished AI prompt before pasting", off: "Dictations will be pasted as transcribed — use the widget button to enhance" }],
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
