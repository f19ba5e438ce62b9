#pragma once
// The command table: every name a page may call, whether it runs on the event-loop thread (Sync) or as
// a task on the task pool (Async), and the argument keys its wrapper reads, in decoding order.
//
// The table is constant and built into the program; nothing registers commands at run time. Lookup is
// exact and case-sensitive: one length test, then whole-name comparisons among the names of that
// length (at most 13). It allocates nothing and hashes nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zandrel::commands {

enum class Mode : std::uint8_t { Sync, Async };

struct CommandInfo {
  std::string_view name;
  Mode mode;
  std::span<const std::string_view> arg_keys;  // camelCase keys in decoding order
};

namespace detail {
using K = std::string_view;
inline constexpr K kNone[] = {""};
inline constexpr K kVisible[] = {"visible"};
inline constexpr K kResize[] = {"width", "height", "bottomInset"};
inline constexpr K kEnabled[] = {"enabled"};
inline constexpr K kDragging[] = {"dragging"};
inline constexpr K kZones[] = {"zones"};
inline constexpr K kStyle[] = {"style"};
inline constexpr K kProfile[] = {"preferredDeviceName", "fallbackDeviceName"};
inline constexpr K kPreferred[] = {"preferredDeviceName"};
inline constexpr K kPhase[] = {"phase"};
inline constexpr K kGain[] = {"gain"};
inline constexpr K kModelName[] = {"modelName"};
inline constexpr K kModeLanguage[] = {"mode", "language"};
inline constexpr K kLanguage[] = {"language"};
inline constexpr K kProvider[] = {"provider"};
inline constexpr K kMode[] = {"mode"};
inline constexpr K kInstructions[] = {"instructions"};
inline constexpr K kSettings[] = {"settings"};
inline constexpr K kKey[] = {"key"};
inline constexpr K kRecord[] = {"text", "rawText", "durationSeconds", "transcriptionMs", "model"};
inline constexpr K kLimit[] = {"limit"};
inline constexpr K kId[] = {"id"};
inline constexpr K kBytes[] = {"bytes"};
inline constexpr K kInput[] = {"input"};
inline constexpr K kRisk[] = {"risk"};
inline constexpr K kIdReplacement[] = {"id", "replacement"};
inline constexpr K kRedirectUri[] = {"redirectUri"};
inline constexpr K kCallback[] = {"code", "desktopCode", "state", "oauthState", "redirectUri"};
inline constexpr K kRequest[] = {"request"};

constexpr std::span<const K> none() { return std::span<const K>(kNone, 0); }
template <std::size_t N>
constexpr std::span<const K> keys(const K (&k)[N]) { return std::span<const K>(k, N); }

constexpr CommandInfo S(std::string_view n, std::span<const K> k = none()) { return {n, Mode::Sync, k}; }
constexpr CommandInfo A(std::string_view n, std::span<const K> k = none()) { return {n, Mode::Async, k}; }
}  // namespace detail

inline constexpr std::size_t kCommandCount = 123;

// Indexes into kCommands, in table order; the wrapper tables are laid out the same way.
using CommandIndex = std::uint8_t;

inline constexpr std::array<CommandInfo, kCommandCount> kCommands = [] {
  using namespace detail;
  return std::array<CommandInfo, kCommandCount>{{
      // Window and widget
      S("get_window_label"), S("show_dashboard"), S("hide_dashboard"), S("toggle_dashboard"), S("set_setup_mode"),
      S("set_widget_mode"), S("show_widget_window"), S("hide_widget_window"), S("set_overlay_visible", keys(kVisible)),
      S("reveal_widget_for_notification"), S("resize_widget_to_content", keys(kResize)), S("save_widget_position"),
      S("reset_widget_position"), S("set_lock_position", keys(kEnabled)), S("get_lock_position"),
      S("set_cursor_follow_enabled", keys(kEnabled)), S("get_cursor_follow_enabled"),
      S("set_widget_dragging", keys(kDragging)), S("set_widget_cursor_zones", keys(kZones)), S("get_pill_style"),
      S("set_pill_style", keys(kStyle)), S("get_auto_hide_overlay_when_idle"),
      S("set_auto_hide_overlay_when_idle", keys(kEnabled)), S("widget_ready_for_triggers"),
      // Application and updates
      S("quit_app"), S("relaunch_app"), S("get_launch_at_login"), S("set_launch_at_login", keys(kEnabled)),
      S("get_app_update_state"),
      // Audio and recording
      A("start_recording"), S("stop_recording"), S("is_recording"), S("get_recording_duration"),
      A("get_audio_input_state"), A("set_input_device_profile", keys(kProfile)),
      A("set_input_device_preference", keys(kPreferred)), S("play_recording_cue", keys(kPhase)),
      S("play_recording_sound_preview"), S("get_recording_sound_enabled"),
      S("set_recording_sound_enabled", keys(kEnabled)), S("get_mute_system_audio_while_recording"),
      S("set_mute_system_audio_while_recording", keys(kEnabled)), S("get_input_gain"), S("set_input_gain", keys(kGain)),
      // Transcription and models
      A("get_models"), A("any_model_downloaded"), A("download_model", keys(kModelName)),
      A("load_model", keys(kModelName)), A("delete_model", keys(kModelName)), A("is_model_loaded"),
      A("get_transcription_mode"), A("set_transcription_mode", keys(kModeLanguage)),
      A("set_cloud_language", keys(kLanguage)), A("set_cloud_provider", keys(kProvider)), A("get_cloud_provider"),
      // Dictation and polish
      A("transcribe"), A("transcribe_and_inject"), A("polish_last_transcription", keys(kMode)),
      S("get_copy_to_clipboard"), S("set_copy_to_clipboard", keys(kEnabled)), S("get_auto_enhance_prompt"),
      S("set_auto_enhance_prompt", keys(kEnabled)), S("get_custom_instructions"),
      S("set_custom_instructions", keys(kInstructions)),
      // Settings
      S("get_settings"), S("update_settings", keys(kSettings)),
      // Push-to-talk and shortcuts
      S("get_push_to_talk_key"), S("set_push_to_talk_key", keys(kKey)), S("reset_push_to_talk_key"),
      S("get_managed_push_to_talk_key"), S("get_recommended_single_key_push_to_talk"), S("get_push_to_talk_display"),
      S("is_push_to_talk_ready"), S("is_push_to_talk_configured"), S("is_push_to_talk_running"),
      S("start_push_to_talk_listener"), S("pause_hotkey_listener"), S("resume_hotkey_listener"),
      S("get_ptt_listener_status"), S("get_toggle_recording_key"), S("set_toggle_recording_key", keys(kKey)),
      S("reset_toggle_recording_key"), S("get_toggle_recording_display"), S("fallback_macos_ptt_to_control_option"),
      S("retry_macos_ptt_fn"), S("ensure_fn_key_do_nothing"), S("restore_fn_key_setting"),
      // History and statistics
      A("record_transcription", keys(kRecord)), A("get_history", keys(kLimit)), A("delete_history_record", keys(kId)),
      A("clear_history"), A("export_history"), A("get_statistics"), A("save_stats_image", keys(kBytes)),
      // Vocabulary and suggestions
      S("get_dictionary_enabled"), A("set_dictionary_enabled", keys(kEnabled)), A("vocabulary_list"),
      A("vocabulary_upsert", keys(kInput)), A("vocabulary_remove", keys(kId)), A("vocabulary_auto_detected_entries"),
      A("vocabulary_remove_auto_detected_entries"), A("vocabulary_suspicious_entries"),
      A("vocabulary_suspicious_summary"), A("vocabulary_remove_suspicious_entries", keys(kRisk)),
      A("vocabulary_mark_suspicious_entries_reviewed", keys(kRisk)), A("vocabulary_suggestions"),
      A("vocabulary_accept_suggestion", keys(kIdReplacement)), A("vocabulary_dismiss_suggestion", keys(kId)),
      A("vocabulary_dismiss_all_suggestions"),
      // Sign-in and service pass-through
      A("init_auth"), A("get_auth_state"), A("check_session"), A("start_web_login", keys(kRedirectUri)),
      A("cancel_web_login"), A("handle_auth_callback", keys(kCallback)), A("refresh_tokens"), A("logout"),
      A("api_request", keys(kRequest)),
      // Permissions
      A("check_permissions"), A("request_permissions"), S("open_microphone_privacy_settings"),
      S("open_input_monitoring_settings"), S("request_input_monitoring_access"),
  }};
}();

inline constexpr std::size_t kMinNameLength = 6;
inline constexpr std::size_t kMaxNameLength = 43;

// The table entry with exactly this name, or none.
std::optional<CommandIndex> find_command(std::string_view name) noexcept;

// The index of a name known at compile time (a wrong name does not compile).
consteval CommandIndex index_of(std::string_view name) {
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (kCommands[i].name == name) return static_cast<CommandIndex>(i);
  throw "unknown command name";
}

}  // namespace zandrel::commands
