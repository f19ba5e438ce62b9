// Records exchanged with the native core. Keys and key styles are exactly those the core
// writes (snake_case or camelCase per record); a field without a value arrives as null.

export type WindowLabel = "main" | "dashboard";

export type PillStyle = "logo-and-text" | "logo-only" | "logo-only-monochrome";

export type TranscriptionMode = "local" | "cloud";

export interface AppSettings {
  model: string;
  language: string;
  hotkey: string;
  auto_punctuation: boolean;
  push_to_talk_key: string | null;
  toggle_recording_key: string | null;
  preferred_input_device: string | null;
  fallback_input_device: string | null;
  transcription_mode: TranscriptionMode | string;
  show_overlay: boolean;
  auto_hide_overlay_when_idle: boolean;
}

export interface CursorZone {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface UpsertVocabularyInput {
  original: string;
  replacement: string;
  category?: string | null;
}

export interface ApiProxyRequest {
  method: string;
  endpoint: string;
  body?: unknown;
  skipAuth?: boolean;
}

export interface ApiProxyResponse {
  status: number;
  body: unknown;
}

export interface InputDeviceInfo {
  name: string;
  is_default: boolean;
}

export interface AudioInputState {
  devices: InputDeviceInfo[];
  preferred_device_name: string | null;
  fallback_device_name: string | null;
  active_device_name: string | null;
  active_device_is_default: boolean;
  preferred_device_available: boolean;
  fallback_device_available: boolean;
  using_fallback_profile: boolean;
  using_fallback_input: boolean;
  is_recording: boolean;
  error: string | null;
}

export interface PermissionStatus {
  microphone: boolean;
  microphone_detail: string | null;
  microphone_privacy_denied: boolean;
  accessibility: boolean;
  injection_available: boolean;
  display_server: string | null;
  hotkey_backend: string | null;
  hotkey_supported: boolean;
  hotkey_detail: string | null;
  desktop_session: string | null;
}

export type ListenerState = "idle" | "starting" | "installed" | "failed" | "stopped" | "unknown";

export interface ListenerStatus {
  state: ListenerState;
  last_error: string | null;
  hook_thread_id: number;
  hook_handle_present: boolean;
  last_key_event_ms: number | null;
  hotkey_backend: string | null;
  hotkey_supported: boolean;
  hotkey_detail: string | null;
  display_server: string | null;
  desktop_session: string | null;
  push_to_talk_key: string | null;
  toggle_recording_key: string | null;
  paused: boolean;
  hook_callback_panics: number;
}

export type AuthStatus = "idle" | "loading" | "authenticated" | "unauthenticated" | "error" | "session_expired";

export interface AuthUser {
  id: string;
  email: string;
  emailVerified: boolean;
  roles: string[];
}

export interface AuthState {
  status: AuthStatus;
  isAuthenticated: boolean;
  user: AuthUser | null;
  error: string | null;
  tokenExpiryMs: number | null;
  hasRefreshToken: boolean;
}

export interface HistoryExportResult {
  path: string;
  record_count: number;
}

export interface DictationResult {
  rawText: string;
  finalText: string;
  transcriptionMs: number;
  model: string;
}

export interface PolishResult {
  text: string;
  delivered: "injected" | "clipboard";
}

export interface AppUpdateState {
  required: boolean;
  minVersion: string | null;
  currentVersion: string;
}

export interface ModelInfo {
  name: string;
  display_name: string;
  size_mb: number;
  downloaded: boolean;
}

export interface DownloadProgress {
  downloaded: number;
  total: number;
  percent: number;
}

export interface TranscriptionRecord {
  id: string;
  text: string;
  raw_text: string | null;
  word_count: number;
  duration_seconds: number;
  transcription_ms: number | null;
  model: string | null;
  timestamp: string;
}

export interface UsageStats {
  total_words: number;
  total_seconds: number;
  total_sessions: number;
  first_used: string | null;
  last_used: string | null;
}

export type SuggestionReason =
  | "notInDictionary"
  | "inconsistentSpelling"
  | "frequentUnknownTerm"
  | "possibleAcronym"
  | "possibleProperNoun"
  | "whisperKnownFailure";

export interface AutoDetectedMetadata {
  sourceReason: SuggestionReason;
  sourceConfidence: number;
  sourceOccurrenceCount: number;
  reviewedAt: string;
}

export interface VocabularyEntry {
  id: string;
  original: string;
  replacement: string;
  category: string | null;
  autoDetectedMetadata: AutoDetectedMetadata | null;
  auditReviewedAt: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface DictionarySuggestion {
  id: string;
  detectedWord: string;
  suggestedReplacement: string;
  confidence: number;
  reason: SuggestionReason;
  occurrenceCount: number;
  firstSeen: string;
  lastSeen: string;
  dismissed: boolean;
  accepted: boolean;
}

export type SuspiciousRisk = "high" | "medium";

export interface SuspiciousVocabularyEntry {
  entry: VocabularyEntry;
  risk: SuspiciousRisk;
  reason: string;
}

export interface SuspiciousEntrySummary {
  risk: SuspiciousRisk;
  reason: string;
  count: number;
}

export type ModelSwitchPhase = "verifying" | "loading" | "ready" | "error";

export interface ModelSwitchState {
  phase: ModelSwitchPhase;
  model: string;
  detail: string | null;
}

export type InjectionNoticeKind =
  | "copied_to_clipboard"
  | "auto_enhance_failed"
  | "foreground_restore_failed"
  | "pellum_handoff_unavailable"
  | "clipboard_only"
  | "injection_failed"
  | "clipboard_copy_failed"
  | "history_not_saved"
  | "microphone_lost";
