// The command protocol of the native core: one typed entry per command, with the camelCase
// argument object a page sends and the result it receives. `commandModes` mirrors the core's
// dispatch table (synchronous commands run on the event-loop thread, asynchronous ones as tasks).
import type {
  ApiProxyRequest,
  ApiProxyResponse,
  AppSettings,
  AppUpdateState,
  AudioInputState,
  AuthState,
  CursorZone,
  DictationResult,
  DictionarySuggestion,
  HistoryExportResult,
  ListenerStatus,
  ModelInfo,
  PermissionStatus,
  PillStyle,
  PolishResult,
  SuspiciousEntrySummary,
  SuspiciousVocabularyEntry,
  TranscriptionMode,
  TranscriptionRecord,
  UpsertVocabularyInput,
  UsageStats,
  VocabularyEntry,
  WindowLabel,
} from "./types";

type None = Record<string, never>;
type Cmd<A, R> = { args: A; result: R };

export interface CommandMap {
  // Window and widget
  get_window_label: Cmd<None, WindowLabel>;
  show_dashboard: Cmd<None, null>;
  hide_dashboard: Cmd<None, null>;
  toggle_dashboard: Cmd<None, null>;
  set_setup_mode: Cmd<None, null>;
  set_widget_mode: Cmd<None, null>;
  show_widget_window: Cmd<None, null>;
  hide_widget_window: Cmd<None, null>;
  set_overlay_visible: Cmd<{ visible: boolean }, null>;
  reveal_widget_for_notification: Cmd<None, null>;
  resize_widget_to_content: Cmd<{ width: number; height: number; bottomInset?: number | null }, null>;
  save_widget_position: Cmd<None, null>;
  reset_widget_position: Cmd<None, null>;
  set_lock_position: Cmd<{ enabled: boolean }, null>;
  get_lock_position: Cmd<None, boolean>;
  set_cursor_follow_enabled: Cmd<{ enabled: boolean }, null>;
  get_cursor_follow_enabled: Cmd<None, boolean>;
  set_widget_dragging: Cmd<{ dragging: boolean }, null>;
  set_widget_cursor_zones: Cmd<{ zones: CursorZone[] }, null>;
  get_pill_style: Cmd<None, PillStyle>;
  set_pill_style: Cmd<{ style: string }, PillStyle>;
  get_auto_hide_overlay_when_idle: Cmd<None, boolean>;
  set_auto_hide_overlay_when_idle: Cmd<{ enabled: boolean }, null>;
  /** The pill's page takes trigger events now: a recording the start's link asked for begins. */
  widget_ready_for_triggers: Cmd<None, null>;
  // Application and updates
  quit_app: Cmd<None, null>;
  relaunch_app: Cmd<None, null>;
  get_launch_at_login: Cmd<None, boolean>;
  set_launch_at_login: Cmd<{ enabled: boolean }, null>;
  get_app_update_state: Cmd<None, AppUpdateState>;
  // Audio and recording
  start_recording: Cmd<None, null>;
  stop_recording: Cmd<None, null>;
  is_recording: Cmd<None, boolean>;
  get_recording_duration: Cmd<None, number | null>;
  get_audio_input_state: Cmd<None, AudioInputState>;
  set_input_device_profile: Cmd<{ preferredDeviceName?: string | null; fallbackDeviceName?: string | null }, AudioInputState>;
  set_input_device_preference: Cmd<{ preferredDeviceName?: string | null }, AudioInputState>;
  play_recording_cue: Cmd<{ phase: "start" | "stop" }, null>;
  play_recording_sound_preview: Cmd<None, null>;
  get_recording_sound_enabled: Cmd<None, boolean>;
  set_recording_sound_enabled: Cmd<{ enabled: boolean }, null>;
  get_mute_system_audio_while_recording: Cmd<None, boolean>;
  set_mute_system_audio_while_recording: Cmd<{ enabled: boolean }, null>;
  get_input_gain: Cmd<None, number | null>;
  set_input_gain: Cmd<{ gain: number }, null>;
  // Transcription and models
  get_models: Cmd<None, ModelInfo[]>;
  any_model_downloaded: Cmd<None, boolean>;
  download_model: Cmd<{ modelName: string }, null>;
  load_model: Cmd<{ modelName: string }, null>;
  delete_model: Cmd<{ modelName: string }, null>;
  is_model_loaded: Cmd<None, boolean>;
  get_transcription_mode: Cmd<None, TranscriptionMode>;
  set_transcription_mode: Cmd<{ mode: TranscriptionMode; language?: string | null }, null>;
  set_cloud_language: Cmd<{ language?: string | null }, null>;
  set_cloud_provider: Cmd<{ provider?: string | null }, null>;
  get_cloud_provider: Cmd<None, string>;
  // Dictation and polish
  transcribe: Cmd<None, string>;
  transcribe_and_inject: Cmd<None, DictationResult>;
  polish_last_transcription: Cmd<{ mode: "standard" | "prompt" }, PolishResult>;
  get_copy_to_clipboard: Cmd<None, boolean>;
  set_copy_to_clipboard: Cmd<{ enabled: boolean }, null>;
  get_auto_enhance_prompt: Cmd<None, boolean>;
  set_auto_enhance_prompt: Cmd<{ enabled: boolean }, null>;
  get_custom_instructions: Cmd<None, string>;
  set_custom_instructions: Cmd<{ instructions: string }, null>;
  // Settings
  get_settings: Cmd<None, AppSettings>;
  update_settings: Cmd<{ settings: AppSettings }, null>;
  // Push-to-talk and shortcuts
  get_push_to_talk_key: Cmd<None, string | null>;
  set_push_to_talk_key: Cmd<{ key?: string | null }, string | null>;
  reset_push_to_talk_key: Cmd<None, string | null>;
  get_managed_push_to_talk_key: Cmd<None, string | null>;
  get_recommended_single_key_push_to_talk: Cmd<None, string | null>;
  get_push_to_talk_display: Cmd<None, string>;
  is_push_to_talk_ready: Cmd<None, boolean>;
  is_push_to_talk_configured: Cmd<None, boolean>;
  is_push_to_talk_running: Cmd<None, boolean>;
  start_push_to_talk_listener: Cmd<None, boolean>;
  pause_hotkey_listener: Cmd<None, null>;
  resume_hotkey_listener: Cmd<None, null>;
  get_ptt_listener_status: Cmd<None, ListenerStatus>;
  get_toggle_recording_key: Cmd<None, string | null>;
  set_toggle_recording_key: Cmd<{ key?: string | null }, string | null>;
  reset_toggle_recording_key: Cmd<None, string | null>;
  get_toggle_recording_display: Cmd<None, string>;
  fallback_macos_ptt_to_control_option: Cmd<None, string | null>;
  retry_macos_ptt_fn: Cmd<None, string | null>;
  ensure_fn_key_do_nothing: Cmd<None, boolean>;
  restore_fn_key_setting: Cmd<None, null>;
  // History and statistics
  record_transcription: Cmd<
    { text: string; rawText?: string | null; durationSeconds: number; transcriptionMs?: number | null; model?: string | null },
    null
  >;
  get_history: Cmd<{ limit?: number | null }, TranscriptionRecord[]>;
  delete_history_record: Cmd<{ id: string }, null>;
  clear_history: Cmd<None, null>;
  export_history: Cmd<None, HistoryExportResult>;
  get_statistics: Cmd<None, UsageStats>;
  save_stats_image: Cmd<{ bytes: number[] }, string>;
  // Vocabulary and suggestions
  get_dictionary_enabled: Cmd<None, boolean>;
  set_dictionary_enabled: Cmd<{ enabled: boolean }, null>;
  vocabulary_list: Cmd<None, VocabularyEntry[]>;
  vocabulary_upsert: Cmd<{ input: UpsertVocabularyInput }, VocabularyEntry>;
  vocabulary_remove: Cmd<{ id: string }, null>;
  vocabulary_auto_detected_entries: Cmd<None, VocabularyEntry[]>;
  vocabulary_remove_auto_detected_entries: Cmd<None, number>;
  vocabulary_suspicious_entries: Cmd<None, SuspiciousVocabularyEntry[]>;
  vocabulary_suspicious_summary: Cmd<None, SuspiciousEntrySummary[]>;
  vocabulary_remove_suspicious_entries: Cmd<{ risk?: string | null }, number>;
  vocabulary_mark_suspicious_entries_reviewed: Cmd<{ risk?: string | null }, number>;
  vocabulary_suggestions: Cmd<None, DictionarySuggestion[]>;
  vocabulary_accept_suggestion: Cmd<{ id: string; replacement: string }, VocabularyEntry>;
  vocabulary_dismiss_suggestion: Cmd<{ id: string }, null>;
  vocabulary_dismiss_all_suggestions: Cmd<None, null>;
  // Sign-in and service pass-through
  init_auth: Cmd<None, null>;
  get_auth_state: Cmd<None, AuthState>;
  check_session: Cmd<None, AuthState>;
  start_web_login: Cmd<{ redirectUri: string }, string>;
  cancel_web_login: Cmd<None, null>;
  handle_auth_callback: Cmd<
    {
      code: string | null;
      desktopCode: string | null;
      state: string;
      oauthState: string | null;
      redirectUri: string | null;
    },
    AuthState
  >;
  refresh_tokens: Cmd<None, AuthState>;
  logout: Cmd<None, null>;
  api_request: Cmd<{ request: ApiProxyRequest }, ApiProxyResponse>;
  // Permissions
  check_permissions: Cmd<None, PermissionStatus>;
  request_permissions: Cmd<None, PermissionStatus>;
  open_microphone_privacy_settings: Cmd<None, null>;
  open_input_monitoring_settings: Cmd<None, null>;
  request_input_monitoring_access: Cmd<None, boolean>;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandResult<K extends CommandName> = CommandMap[K]["result"];

export type CommandMode = "sync" | "async";

const S: CommandMode = "sync";
const A: CommandMode = "async";

/** The dispatch table: every command name the core knows, with its mode. */
export const commandModes: { readonly [K in CommandName]: CommandMode } = {
  get_window_label: S, show_dashboard: S, hide_dashboard: S, toggle_dashboard: S, set_setup_mode: S,
  set_widget_mode: S, show_widget_window: S, hide_widget_window: S, set_overlay_visible: S,
  reveal_widget_for_notification: S, resize_widget_to_content: S, save_widget_position: S,
  reset_widget_position: S, set_lock_position: S, get_lock_position: S, set_cursor_follow_enabled: S,
  get_cursor_follow_enabled: S, set_widget_dragging: S, set_widget_cursor_zones: S, get_pill_style: S,
  set_pill_style: S, get_auto_hide_overlay_when_idle: S, set_auto_hide_overlay_when_idle: S,
  widget_ready_for_triggers: S,
  quit_app: S, relaunch_app: S, get_launch_at_login: S, set_launch_at_login: S, get_app_update_state: S,
  start_recording: A, stop_recording: S, is_recording: S, get_recording_duration: S, get_audio_input_state: A,
  set_input_device_profile: A, set_input_device_preference: A, play_recording_cue: S,
  play_recording_sound_preview: S, get_recording_sound_enabled: S, set_recording_sound_enabled: S,
  get_mute_system_audio_while_recording: S, set_mute_system_audio_while_recording: S, get_input_gain: S,
  set_input_gain: S,
  get_models: A, any_model_downloaded: A, download_model: A, load_model: A, delete_model: A,
  is_model_loaded: A, get_transcription_mode: A, set_transcription_mode: A, set_cloud_language: A,
  set_cloud_provider: A, get_cloud_provider: A,
  transcribe: A, transcribe_and_inject: A, polish_last_transcription: A, get_copy_to_clipboard: S,
  set_copy_to_clipboard: S, get_auto_enhance_prompt: S, set_auto_enhance_prompt: S,
  get_custom_instructions: S, set_custom_instructions: S,
  get_settings: S, update_settings: S,
  get_push_to_talk_key: S, set_push_to_talk_key: S, reset_push_to_talk_key: S,
  get_managed_push_to_talk_key: S, get_recommended_single_key_push_to_talk: S, get_push_to_talk_display: S,
  is_push_to_talk_ready: S, is_push_to_talk_configured: S, is_push_to_talk_running: S,
  start_push_to_talk_listener: S, pause_hotkey_listener: S, resume_hotkey_listener: S,
  get_ptt_listener_status: S, get_toggle_recording_key: S, set_toggle_recording_key: S,
  reset_toggle_recording_key: S, get_toggle_recording_display: S, fallback_macos_ptt_to_control_option: S,
  retry_macos_ptt_fn: S, ensure_fn_key_do_nothing: S, restore_fn_key_setting: S,
  record_transcription: A, get_history: A, delete_history_record: A, clear_history: A, export_history: A,
  get_statistics: A, save_stats_image: A,
  get_dictionary_enabled: S, set_dictionary_enabled: A, vocabulary_list: A, vocabulary_upsert: A,
  vocabulary_remove: A, vocabulary_auto_detected_entries: A, vocabulary_remove_auto_detected_entries: A,
  vocabulary_suspicious_entries: A, vocabulary_suspicious_summary: A, vocabulary_remove_suspicious_entries: A,
  vocabulary_mark_suspicious_entries_reviewed: A, vocabulary_suggestions: A, vocabulary_accept_suggestion: A,
  vocabulary_dismiss_suggestion: A, vocabulary_dismiss_all_suggestions: A,
  init_auth: A, get_auth_state: A, check_session: A, start_web_login: A, cancel_web_login: A,
  handle_auth_callback: A, refresh_tokens: A, logout: A, api_request: A,
  check_permissions: A, request_permissions: A, open_microphone_privacy_settings: S,
  open_input_monitoring_settings: S, request_input_monitoring_access: S,
};

export const commandNames = Object.keys(commandModes) as CommandName[];
