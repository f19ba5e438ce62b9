#pragma once
// The bodies of the push-to-talk and toggle-recording key commands: every change is normalised to the
// listener's key names, validated inside one settings update (so two changes cannot both pass against
// stale settings), stored, and handed to the key listener, which is then restarted, resumed or stopped.
// The command wrappers decode the arguments and call these. Log target:
// zandrel_desktop_lib::commands::settings (the listener logs its own resume).
//
// Errors are the texts the windows show: "{} conflicts with the global activate shortcut.",
// "{} conflicts with {}.", "{} must include a non-modifier key.", "{} must include at least one modifier
// key.", "Failed to start shortcut listener: {}", or the settings update's own text. A validation error
// stores nothing and leaves the listener alone.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "storage/config_state.hpp"
#include "triggers/listener.hpp"

namespace zandrel::triggers {

inline constexpr std::string_view kSettingsLogTarget = "zandrel_desktop_lib::commands::settings";
inline constexpr std::string_view kDefaultPttKey = "Control+Meta";
inline constexpr std::string_view kControlOptionPttKey = "Control+Option";

// ---- Pure steps ----
// Each piece normalised, empty pieces and repeated names dropped (first one kept, order of the text),
// joined with "+"; none when nothing is left.
std::optional<std::string> normalize_ptt_key(const std::optional<std::string>& key);
// Both token sets non-empty and one contained in the other.
bool keys_conflict(const std::optional<std::string>& a, const std::optional<std::string>& b);
Status validate_push_to_talk_key(std::string_view label, const std::optional<std::string>& key,
                                 const std::optional<std::string>& activate,
                                 const std::optional<std::string>& toggle);
Status validate_toggle_recording_key(std::string_view label, const std::optional<std::string>& key,
                                     const std::optional<std::string>& push_to_talk);
enum class ModifiersAlone { Allowed, Refused };
Status validate_shortcut_keys(std::string_view label, const std::optional<std::string>& key,
                              ModifiersAlone modifiers_alone);

// ---- Command bodies ----
Result<std::optional<std::string>> set_push_to_talk_key(storage::ConfigState& config, KeyListener& listener,
                                                        const std::optional<std::string>& key);
Result<std::optional<std::string>> set_toggle_recording_key(storage::ConfigState& config, KeyListener& listener,
                                                            const std::optional<std::string>& key);
Result<std::string> reset_push_to_talk_key(storage::ConfigState& config, KeyListener& listener);
Result<std::optional<std::string>> reset_toggle_recording_key(storage::ConfigState& config, KeyListener& listener);
Result<std::string> retry_macos_ptt_fn(storage::ConfigState& config, KeyListener& listener);
Result<std::string> fallback_macos_ptt_to_control_option(storage::ConfigState& config, KeyListener& listener);

// Hands a push-to-talk key to the listener, resumes it, and stops or restarts it.
Status apply_push_to_talk_key(KeyListener& listener, const std::optional<std::string>& key);
// False ("not running") when the listener holds no chord; otherwise whether it runs after a start.
Result<bool> restart_shortcut_listener(KeyListener& listener);
Result<bool> start_push_to_talk_listener(const storage::ConfigState& config, KeyListener& listener);

std::optional<std::string> get_push_to_talk_key(const storage::ConfigState& config);
std::optional<std::string> get_toggle_recording_key(const storage::ConfigState& config);
bool is_push_to_talk_ready(const storage::ConfigState& config);
bool is_push_to_talk_configured(const storage::ConfigState& config);
bool is_push_to_talk_running(const KeyListener& listener);

}  // namespace zandrel::triggers
