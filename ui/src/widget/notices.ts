// Texts of the pill's one-line notices.
export const TOAST_MAX_CHARS = 140;

export function pasteKeys(userAgent: string): string {
  return /Mac/.test(userAgent) ? "⌘V" : "Ctrl+V";
}

export function copiedText(userAgent: string): string {
  return `Copied to clipboard — press ${pasteKeys(userAgent)} to paste`;
}

/** The short form of a known native text; any other text is returned unchanged. */
export function rewriteNotice(message: string, userAgent: string): string {
  const lower = message.toLowerCase();
  if (lower.includes("not authenticated") || lower.includes("sign in to use cloud")) return "Sign in to use cloud transcription";
  if (lower.includes("no audio reached zandrel")) {
    // Only Windows has per-app microphone privacy settings; elsewhere the sound settings are the place.
    return /Windows/.test(userAgent)
      ? "No mic audio — try again, or check mic privacy settings"
      : "No mic audio — try again, or check your sound settings";
  }
  if (lower.includes("microphone stopped responding")) return "Mic stopped responding — reconnect it or restart Zandrel";
  if (lower.includes("too short to transcribe")) return "Too short — nothing transcribed";
  if (lower.includes("too quiet to transcribe")) return "Too quiet — try speaking up or raising mic level";
  const copyAt = lower.indexOf("failed to copy");
  if (copyAt !== -1 && lower.indexOf("clipboard", copyAt + "failed to copy".length) !== -1) {
    return "Couldn't copy to clipboard — try again";
  }
  if (lower.includes("polish request failed")) return "Polish failed — check your connection";
  if (lower.includes("unexpected polish response")) return "Polish failed — please try again";
  if (lower.includes("copied to clipboard")) return copiedText(userAgent);
  if (/timed out after \d+s$/.test(lower)) return "Timed out — please try again";
  return message;
}

/** The visible text of a toast: rewritten, then cut to 140 characters. */
export function toastDisplayText(message: string, userAgent: string): string {
  const text = rewriteNotice(message, userAgent);
  const chars = Array.from(text);
  if (chars.length <= TOAST_MAX_CHARS) return text;
  return `${chars.slice(0, 137).join("").trimEnd()}…`;
}

/** How long a notice stays in the pill: its duration held to 3–10 s, or 8 s when it has none. */
export function toastDurationMs(duration: number): number {
  if (duration > 0) return Math.min(10_000, Math.max(3_000, duration));
  return 8_000;
}

export function emptyStreakText(mode: unknown, model: unknown): string {
  if (mode === "local") {
    if (typeof model === "string" && model.toLowerCase().endsWith(".en")) {
      return "No speech detected — for non-English, switch to Cloud mode or a multilingual model in Settings";
    }
    return "Transcriptions keep coming back empty — try Cloud mode or another model in Settings";
  }
  if (mode === "cloud") return "Transcriptions keep coming back empty — check your mic level and language in Settings";
  return "Transcriptions keep coming back empty — check your microphone";
}
