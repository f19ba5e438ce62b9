// Events the core (and the pages themselves) send to the windows, with their payloads.
import type { AuthState, DownloadProgress, InjectionNoticeKind, ModelSwitchState, PillStyle } from "./types";

export interface EventMap {
  "audio-levels": { levels: number[] };
  "audio-device-died": { message?: string | null; last_error?: string | null };
  "audio-input-lost": unknown;
  "mic-no-samples": { message?: string | null; platform?: string };
  "transcription-skipped": { message?: string | null; reason?: string | null; duration_secs?: number; rms?: number };
  "transcription-empty-streak": { streak?: number | null; mode?: string | null; model?: string | null };
  "injection-notice": { kind?: InjectionNoticeKind | string | null; message?: string | null };
  "transcription-recorded": unknown;
  "dictionary-suggestions-updated": unknown;
  "push-to-talk-start": unknown;
  "push-to-talk-stop": unknown;
  "push-to-talk-latched": unknown;
  "toggle-recording-start": unknown;
  "toggle-recording-stop": unknown;
  /** A chord pressed and let go while the application started, before the pill could record it. */
  "shortcut-not-ready": unknown;
  "shortcut-test-start": unknown;
  "shortcut-test-stop": unknown;
  "ptt-hook-installed": unknown;
  /** A side mouse button pressed while a chord is recorded (the page itself never sees those). */
  "shortcut-recorder-key": string;
  "ptt-hook-error": string | null;
  "pill-style-changed": PillStyle | string;
  "auto-hide-overlay-when-idle-changed": boolean;
  "lock-position-changed": boolean;
  "model-switch-state": ModelSwitchState;
  "model-loading": boolean;
  "model-uninstalled": unknown;
  "transcription-model-fallback": unknown;
  "download-progress": DownloadProgress;
  "auth-state-changed": AuthState;
  /** A browser sign-in's callback reached the core and did not sign in; the payload says why. */
  "auth-callback-failed": string;
  "deep-link-open": string;
  "deep-link://open": string;
  "theme-changed": string;
  "widget-hover": unknown;
  "widget-zone-hover": unknown;
}

export type EventName = keyof EventMap;
