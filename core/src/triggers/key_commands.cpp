/*
 * Changes the two recording chords in the settings and brings the key listener into line with
 * them. A new key passes through `normalize_ptt_key` and then the validators inside the config
 * update, and only a stored key reaches the listener, which then restarts or, with no chord left,
 * stops. The push-to-talk reset and the macOS variants store built-in chords through
 * `store_ptt_and_apply` instead. Settings and listener are separate state: when the listener fails
 * to start, the caller gets an error while the new key stays stored.
 */
#include "triggers/key_commands.hpp"

#include <algorithm>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "platform/global_shortcuts.hpp"

namespace zandrel::triggers {
namespace {

// `std::includes` needs both ranges sorted the same way; `parse_combo` and `activate_combo` each
// return sorted names.
bool subset(const Combo& small, const Combo& big) { return std::includes(big.begin(), big.end(), small.begin(), small.end()); }

// Containment in either direction counts, since pressing the larger chord also holds the smaller
// one. Control conflicts with Control+Space, while Control+Shift and Control+Meta share a key but
// do not conflict. An unset chord conflicts with nothing; without the first check the empty set
// would count as part of every chord.
bool combos_conflict(const Combo& a, const Combo& b) {
  if (a.empty() || b.empty()) return false;
  return subset(a, b) || subset(b, a);
}

// The activate shortcut in the listener's key names. It is written in the shortcut registry's words
// ("Ctrl+Shift+Space"), where "Ctrl" is the listener's Control: compared word by word, a push-to-talk
// chord Control+Shift passed beside Ctrl+Shift+Space, and every press of the shortcut started a
// recording as well. A text the registry cannot read is compared word by word.
Combo activate_combo(const std::optional<std::string>& activate) {
  if (!activate) return {};
  auto accelerator = platform::parse_accelerator(*activate);
  if (!accelerator) return parse_combo(activate);
  Combo out;
  if (accelerator->modifiers & platform::kModControl) out.emplace_back("Control");
  if (accelerator->modifiers & platform::kModAlt) out.emplace_back("Alt");
  if (accelerator->modifiers & platform::kModShift) out.emplace_back("Shift");
  if (accelerator->modifiers & platform::kModSuper) out.emplace_back("Meta");
  out.push_back(accelerator->key);
  // The names were added in a fixed order, Control before Alt, so they must be sorted before
  // `subset` can compare them.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Keeps the order of the text, unlike `parse_combo`, because the result is what gets stored and
// returned. "LControl + Space + RControl" becomes Control, Space and a repeated Control, which is
// dropped, giving "Control+Space".
std::optional<std::string> normalize_ptt_key(const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  const std::string_view text = *key;
  // The `<=` lets an empty last piece through, as in "Space+", where start equals the size and
  // `substr` is still valid. After the last piece start is size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto name = normalize_key_name(text.substr(start, end - start))) {
      if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
    }
    start = end + 1;
  }
  if (names.empty()) return std::nullopt;
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : "+") + n;
  return out;
}

bool keys_conflict(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return combos_conflict(parse_combo(a), parse_combo(b));
}

// The activate shortcut is checked first, so a key that conflicts with both reports that one. The
// two comparisons differ: activate goes through `activate_combo` to get the listener's names,
// while the toggle chord is already written in them.
Status validate_push_to_talk_key(std::string_view label, const std::optional<std::string>& key,
                                 const std::optional<std::string>& activate, const std::optional<std::string>& toggle) {
  // Clearing the key is allowed whatever the other shortcuts are.
  if (!key) return ok();
  if (combos_conflict(parse_combo(key), activate_combo(activate))) return fail(fmt::format("{} conflicts with the global activate shortcut.", label));
  if (toggle && keys_conflict(key, toggle)) return fail(fmt::format("{} conflicts with {}.", label, "toggle recording"));
  return ok();
}

Status validate_toggle_recording_key(std::string_view label, const std::optional<std::string>& key,
                                     const std::optional<std::string>& push_to_talk) {
  if (key && push_to_talk && keys_conflict(key, push_to_talk))
    return fail(fmt::format("{} conflicts with {}.", label, "push-to-talk"));
  return ok();
}

// Judges the make-up of the chord, not whether its names exist. Control+Space passes and Space
// alone is refused, as is a pair such as A+B with no modifier in it. Mouse4 or Mouse5 alone
// passes, and so does an unset or blank key, which means clearing.
Status validate_shortcut_keys(std::string_view label, const std::optional<std::string>& key,
                              ModifiersAlone modifiers_alone) {
  const Combo tokens = parse_combo(key);
  if (tokens.empty()) return ok();
  const auto modifiers = static_cast<std::size_t>(std::count_if(tokens.begin(), tokens.end(), [](const std::string& t) {
    return is_modifier_name(t);
  }));
  // Only modifiers, such as Control+Meta: fine for a chord that is held down, refused where the
  // caller demands another key. Past this block at least one token is not a modifier.
  if (modifiers == tokens.size()) {
    if (modifiers_alone == ModifiersAlone::Allowed) return ok();
    return fail(fmt::format("{} must include a non-modifier key.", label));
  }
  if (tokens.size() == 1) {
    if (tokens[0] == "Mouse4" || tokens[0] == "Mouse5") return ok();
  } else if (modifiers > 0) {
    return ok();
  }
  return fail(fmt::format("{} must include at least one modifier key.", label));
}

// Three outcomes: true for a running listener, false when there is no chord to listen for, and an
// error only when the start itself failed.
Result<bool> restart_shortcut_listener(KeyListener& listener) {
  if (!listener.push_to_talk_key() && !listener.toggle_recording_key()) return false;
  const auto started = listener.start_keyboard_listener();
  switch (started.kind) {
    case ListenerStart::Running: return true;
    case ListenerStart::NoChordSet: return false;
    case ListenerStart::Failed: break;
  }
  return fail(fmt::format("Failed to start shortcut listener: {}", started.error));
}

// The chord is handed over first, so that the restart at the end already works with the new key.
// The Running or NoChordSet answer of the restart is dropped; only a failure is passed on.
Status apply_push_to_talk_key(KeyListener& listener, const std::optional<std::string>& key) {
  listener.set_push_to_talk_combo(key);
  listener.resume_listener();
  // One listener serves both chords, so clearing push-to-talk stops it only if toggle recording is
  // unset too.
  if (!key && !listener.toggle_recording_key()) {
    listener.stop_listener();
    return ok();
  }
  ZN_TRY(restart_shortcut_listener(listener));
  return ok();
}

Result<std::optional<std::string>> set_push_to_talk_key(storage::ConfigState& config, KeyListener& listener,
                                                        const std::optional<std::string>& key) {
  log::info(kSettingsLogTarget, "Set push-to-talk key command called: {}", debug::option(key));
  const auto normalized = normalize_ptt_key(key);
  auto updated = config.update([&](storage::config::Config& c) -> Status {
    ZN_TRY(validate_push_to_talk_key("Push-to-talk", normalized, c.hotkeys.activate, c.hotkeys.toggle_recording));
    ZN_TRY(validate_shortcut_keys("Push-to-talk", normalized, ModifiersAlone::Allowed));
    // Assigned after both checks, so a refused key never touches the settings being updated.
    c.hotkeys.push_to_talk = normalized;
    return ok();
  });
  // Returning here keeps the listener on its old chord when the settings were not changed.
  if (!updated) return fail(std::move(updated.error()));
  ZN_TRY(apply_push_to_talk_key(listener, normalized));
  return normalized;
}

Result<std::optional<std::string>> set_toggle_recording_key(storage::ConfigState& config, KeyListener& listener,
                                                            const std::optional<std::string>& key) {
  log::info(kSettingsLogTarget, "Set toggle-recording key command called: {}", debug::option(key));
  const auto normalized = normalize_ptt_key(key);
  // Filled inside the update, so the push-to-talk chord given to the listener below belongs to the
  // same settings the new toggle key was validated against.
  std::optional<std::string> stored_ptt;
  auto updated = config.update([&](storage::config::Config& c) -> Status {
    ZN_TRY(validate_toggle_recording_key("Toggle recording", normalized, c.hotkeys.push_to_talk));
    // Toggle recording needs a non-modifier key: Control+Shift, which push-to-talk accepts, is
    // refused here.
    ZN_TRY(validate_shortcut_keys("Toggle recording", normalized, ModifiersAlone::Refused));
    c.hotkeys.toggle_recording = normalized;
    stored_ptt = c.hotkeys.push_to_talk;
    return ok();
  });
  if (!updated) return fail(std::move(updated.error()));
  listener.set_toggle_recording_combo(normalized);
  // Set before the check below, which asks the listener whether a push-to-talk chord remains.
  listener.set_push_to_talk_combo(stored_ptt);
  listener.resume_listener();
  if (!normalized && !listener.push_to_talk_key()) {
    listener.stop_listener();
    return std::optional<std::string>{};
  }
  ZN_TRY(restart_shortcut_listener(listener));
  return normalized;
}

// Toggle recording has no default chord, so a reset clears it; a null key passes both validators.
Result<std::optional<std::string>> reset_toggle_recording_key(storage::ConfigState& config, KeyListener& listener) {
  return set_toggle_recording_key(config, listener, std::nullopt);
}

namespace {

// Stores the key as it stands, with no normalising or validating, as the callers here pass only
// the built-in chords. A null `override_value` leaves the stored macOS override alone.
Result<std::string> store_ptt_and_apply(storage::ConfigState& config, KeyListener& listener, std::string_view key,
                                        std::optional<storage::config::MacosPttOverride> override_value) {
  ZN_TRY(config.update([&](storage::config::Config& c) {
    if (override_value) c.hotkeys.macos_ptt_override = *override_value;
    c.hotkeys.push_to_talk = std::string(key);
  }));
  ZN_TRY(apply_push_to_talk_key(listener, std::string(key)));
  return std::string(key);
}

}  // namespace

Result<std::string> reset_push_to_talk_key(storage::ConfigState& config, KeyListener& listener) {
  return store_ptt_and_apply(config, listener, kDefaultPttKey, std::nullopt);
}

// Stores the same chord as `reset_push_to_talk_key`, but also puts the macOS override back to
// Default.
Result<std::string> retry_macos_ptt_fn(storage::ConfigState& config, KeyListener& listener) {
  return store_ptt_and_apply(config, listener, kDefaultPttKey, storage::config::MacosPttOverride::Default);
}

// The stored and returned text keeps the word Option; `parse_combo` reads it as Alt, so the chord
// compares as Alt and Control.
Result<std::string> fallback_macos_ptt_to_control_option(storage::ConfigState& config, KeyListener& listener) {
  return store_ptt_and_apply(config, listener, kControlOptionPttKey, storage::config::MacosPttOverride::ControlOption);
}

Result<bool> start_push_to_talk_listener(const storage::ConfigState& config, KeyListener& listener) {
  log::info(kSettingsLogTarget, "Start push-to-talk listener command called");
  const auto key = config.snapshot().hotkeys.push_to_talk;
  // Done before the null check, so an unset key also replaces whatever chord the listener held.
  listener.set_push_to_talk_combo(key);
  if (!key) {
    log::info(kSettingsLogTarget, "Push-to-talk key is not configured");
    return false;
  }
  return restart_shortcut_listener(listener);
}

std::optional<std::string> get_push_to_talk_key(const storage::ConfigState& config) {
  log::info(kSettingsLogTarget, "Get push-to-talk key command called");
  return config.snapshot().hotkeys.push_to_talk;
}

std::optional<std::string> get_toggle_recording_key(const storage::ConfigState& config) {
  return config.snapshot().hotkeys.toggle_recording;
}

// Looks at the settings alone, so it can be true while no listener runs; `is_push_to_talk_running`
// asks the listener.
bool is_push_to_talk_ready(const storage::ConfigState& config) {
  return config.snapshot().hotkeys.push_to_talk.has_value();
}

bool is_push_to_talk_configured(const storage::ConfigState& config) {
  log::info(kSettingsLogTarget, "Is push-to-talk configured command called");
  return is_push_to_talk_ready(config);
}

bool is_push_to_talk_running(const KeyListener& listener) {
  const auto status = listener.listener_status();
  // A listener that runs for toggle recording alone, or is paused, does not count as running
  // push-to-talk.
  return status.state == "installed" && !status.paused && status.push_to_talk_key.has_value();
}

}  // namespace zandrel::triggers
