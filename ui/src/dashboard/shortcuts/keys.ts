// Chord texts of the key listener: display forms, capture from key presses, equivalence.
import type { ListenerStatus } from "@/platform";
import type { PlatformKind } from "../format";

const MODIFIER_NAMES: Record<PlatformKind, Record<string, string>> = {
  windows: { Control: "Ctrl", Meta: "Win", Alt: "Alt", Shift: "Shift", Function: "Fn" },
  linux: { Control: "Ctrl", Meta: "Super", Alt: "Alt", Shift: "Shift", Function: "Fn" },
  mac: { Control: "Control", Meta: "Command", Alt: "Option", Shift: "Shift", Function: "Fn / Globe" },
};

const NAMED: Record<string, string> = {
  Return: "Enter",
  BackSpace: "Backspace",
  BackQuote: "`",
  LeftArrow: "Left Arrow",
  RightArrow: "Right Arrow",
  UpArrow: "Up Arrow",
  DownArrow: "Down Arrow",
  Mouse4: "Mouse 4",
  Mouse5: "Mouse 5",
};

export function chordTokens(chord: string | null | undefined): string[] {
  return (chord ?? "")
    .split("+")
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

/** The key-cap text of one token. */
export function tokenDisplay(token: string, platform: PlatformKind): string {
  const modifier = MODIFIER_NAMES[platform][token];
  if (modifier) return modifier;
  if (token.startsWith("Numpad")) return `Num ${token.slice(6)}`;
  if (token.startsWith("Key") || (token.length === 4 && token.startsWith("Num"))) return token.slice(3);
  return NAMED[token] ?? token;
}

/** The troubleshooting form: every token's key-cap text joined with " + ". */
export function chordDisplay(chord: string | null | undefined, platform: PlatformKind): string {
  return chordTokens(chord)
    .map((t) => tokenDisplay(t, platform))
    .join(" + ");
}

const DEFAULT_SHORT: Record<PlatformKind, string> = { windows: "Ctrl + Win", linux: "Ctrl + Alt", mac: "Fn / Globe" };

/** The short form of chips, tips and toasts: only modifiers are renamed. */
export function shortDisplay(chord: string | null | undefined, platform: PlatformKind): string {
  if (!chord) return DEFAULT_SHORT[platform];
  return chord
    .split("+")
    .map((t) => MODIFIER_NAMES[platform][t] ?? t)
    .join(" + ");
}

const NAMED_CODES: Record<string, string> = {
  Escape: "Escape",
  Tab: "Tab",
  Enter: "Return",
  Space: "Space",
  Backspace: "BackSpace",
  CapsLock: "CapsLock",
  Backquote: "BackQuote",
  Minus: "Minus",
  Equal: "Equal",
  BracketLeft: "BracketLeft",
  BracketRight: "BracketRight",
  Backslash: "Backslash",
  Semicolon: "Semicolon",
  Quote: "Quote",
  Comma: "Comma",
  Period: "Period",
  Slash: "Slash",
  ArrowLeft: "LeftArrow",
  ArrowRight: "RightArrow",
  ArrowUp: "UpArrow",
  ArrowDown: "DownArrow",
};

/** The listener's token for a physical key code; null for keys the listener does not take. */
export function codeToken(code: string): string | null {
  if (/^Key[A-Z]$/.test(code)) return code;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return `Num${digit[1]}`;
  if (/^Numpad[0-9]$/.test(code)) return code;
  if (/^F([1-9]|1[0-2])$/.test(code)) return code;
  return NAMED_CODES[code] ?? null;
}

/** The chord of a key press, or null when it gives no token. */
export function chordFromKeyEvent(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "code">): string | null {
  const tokens: string[] = [];
  if (e.ctrlKey) tokens.push("Control");
  if (e.metaKey) tokens.push("Meta");
  if (e.altKey) tokens.push("Alt");
  if (e.shiftKey) tokens.push("Shift");
  const key = codeToken(e.code);
  if (key) tokens.push(key);
  const unique = [...new Set(tokens)];
  return unique.length ? unique.join("+") : null;
}

/** The chord of an extra mouse button (button 3 is the back side button, 4 the forward one). */
export function chordFromMouseButton(button: number): string | null {
  if (button === 3) return "Mouse4";
  if (button === 4) return "Mouse5";
  return null;
}

function canonicalToken(token: string, platform: PlatformKind): string {
  switch (token) {
    case "Control":
    case "ControlLeft":
    case "ControlRight":
    case "Ctrl":
      return "Control";
    case "Shift":
    case "ShiftLeft":
    case "ShiftRight":
      return "Shift";
    case "Alt":
    case "AltLeft":
    case "AltRight":
    case "Option":
      return "Alt";
    case "Meta":
    case "MetaLeft":
    case "MetaRight":
    case "Super":
    case "Command":
    case "Cmd":
      return "Meta";
    case "CommandOrControl":
      return platform === "mac" ? "Meta" : "Control";
    case "Function":
    case "Fn":
    case "fn":
    case "Globe":
    case "GlobeKey":
      return "Function";
    default:
      return token;
  }
}

export function canonicalChord(chord: string | null | undefined, platform: PlatformKind): string[] {
  return [...new Set(chordTokens(chord).map((t) => canonicalToken(t, platform)))].sort();
}

export function chordsEquivalent(a: string | null | undefined, b: string | null | undefined, platform: PlatformKind): boolean {
  const ca = canonicalChord(a, platform);
  const cb = canonicalChord(b, platform);
  return ca.length > 0 && ca.length === cb.length && ca.every((t, i) => t === cb[i]);
}

export type ListenerHealth = "needs-permission" | "unsupported" | "active" | "paused" | "starting" | "inactive";

export function listenerHealth(status: ListenerStatus, platform: PlatformKind): ListenerHealth {
  if (status.hotkey_supported === false) return platform === "mac" ? "needs-permission" : "unsupported";
  if (status.state === "installed" && !status.paused) return "active";
  if (status.paused) return "paused";
  if (status.state === "starting") return "starting";
  return "inactive";
}

export const HEALTH_LABELS: Record<ListenerHealth, string> = {
  active: "Active",
  "needs-permission": "Needs Input Monitoring",
  unsupported: "Unavailable on this system",
  paused: "Paused",
  starting: "Starting…",
  inactive: "Not running",
};
