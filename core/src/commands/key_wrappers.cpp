// Wrappers of the push-to-talk and toggle-recording commands. All of them run on the event-loop thread.
// The bodies (triggers/key_commands.hpp) normalise and validate a chord inside one settings update, store
// it and hand it to the key listener, which they restart, resume or stop; the listener's own steps
// (pause, resume, status, display forms) are called directly.

#include <optional>
#include <string>

#include "base/log.hpp"
#include "commands/answer.hpp"
#include "commands/args.hpp"
#include "commands/host.hpp"
#include "commands/key_records.hpp"
#include "commands/wrappers_by_area.hpp"
#include "storage/config_state.hpp"
#include "triggers/global_hotkey.hpp"
#include "triggers/key_commands.hpp"
#include "triggers/listener.hpp"

namespace zandrel::commands {
namespace {

using storage::ConfigState;
using triggers::KeyListener;

Result<ConfigState*> config_of(const Services& s, const Request& r) {
  return lookup(s.config_state, "configState", r.name());
}
Result<KeyListener*> listener_of(const Services& s, const Request& r) {
  return lookup(s.key_listener, "keyListener", r.name());
}

std::string text_answer(const std::string& v) { return json_text(v); }

// ---- readers of the stored settings ----

template <auto Read, auto Write>
void config_reader(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  r.answer_ok(Write(Read(*config)));
}

// ---- the listener's own steps ----

template <auto Read, auto Write>
void listener_reader(const Services& s, Request& r) {
  ZN_ARG(r, KeyListener * listener, listener_of(s, r));
  r.answer_ok(Write(Read(*listener)));
}

// The dashboard pauses the listener while it records a new chord. The activate shortcut is held back
// meanwhile too: its grab would take the chord's last key from the page (Ctrl+Shift+Space recorded as
// Ctrl+Shift). Neither failure of the shortcut stops the pause or the resume; it is logged.
void pause_hotkey_listener(const Services& s, Request& r) {
  ZN_ARG(r, KeyListener * listener, listener_of(s, r));
  listener->pause_listener();
  if (s.app != nullptr && s.config_state != nullptr) {
    if (auto held = s.app->hold_back_global_hotkey(true, s.config_state->snapshot().hotkeys.activate); !held)
      log::warn(triggers::kHotkeyLogTarget, "Failed to hold back the global hotkey: {}", held.error().text());
  }
  r.answer_ok("null");
}

void resume_hotkey_listener(const Services& s, Request& r) {
  ZN_ARG(r, KeyListener * listener, listener_of(s, r));
  listener->resume_listener();
  if (s.app != nullptr && s.config_state != nullptr) {
    if (auto back = s.app->hold_back_global_hotkey(false, s.config_state->snapshot().hotkeys.activate); !back)
      log::warn(triggers::kHotkeyLogTarget, "Failed to register global hotkey again: {}", back.error().text());
  }
  r.answer_ok("null");
}

// ---- bodies that store a chord and drive the listener ----

// `key`: optional text (absent and null both mean no key).
template <auto Body>
void set_key(const Services& s, Request& r) {
  Args args(r);
  ZN_ARG(r, std::optional<std::string> key, args.opt_text("key"));
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  ZN_ARG(r, KeyListener * listener, listener_of(s, r));
  answer_result(r, Body(*config, *listener, key), json_opt_text);
}

template <auto Body, auto Write>
void config_and_listener(const Services& s, Request& r) {
  ZN_ARG(r, ConfigState * config, config_of(s, r));
  ZN_ARG(r, KeyListener * listener, listener_of(s, r));
  answer_result(r, Body(*config, *listener), Write);
}

}  // namespace

void add_key_wrappers(WrapperTable& t) {
  namespace tr = triggers;
  // Stored settings
  t[index_of("get_push_to_talk_key")] = config_reader<tr::get_push_to_talk_key, json_opt_text>;
  t[index_of("get_toggle_recording_key")] = config_reader<tr::get_toggle_recording_key, json_opt_text>;
  t[index_of("is_push_to_talk_ready")] = config_reader<tr::is_push_to_talk_ready, json_bool>;
  t[index_of("is_push_to_talk_configured")] = config_reader<tr::is_push_to_talk_configured, json_bool>;
  // The listener
  t[index_of("is_push_to_talk_running")] = listener_reader<tr::is_push_to_talk_running, json_bool>;
  t[index_of("get_push_to_talk_display")] =
      listener_reader<[](const KeyListener& l) { return l.get_push_to_talk_display(); }, text_answer>;
  t[index_of("get_toggle_recording_display")] =
      listener_reader<[](const KeyListener& l) { return l.get_toggle_recording_display(); }, text_answer>;
  t[index_of("get_ptt_listener_status")] =
      listener_reader<[](const KeyListener& l) { return l.listener_status(); }, listener_status_json>;
  t[index_of("pause_hotkey_listener")] = pause_hotkey_listener;
  t[index_of("resume_hotkey_listener")] = resume_hotkey_listener;
  // Chords
  t[index_of("set_push_to_talk_key")] = set_key<tr::set_push_to_talk_key>;
  t[index_of("set_toggle_recording_key")] = set_key<tr::set_toggle_recording_key>;
  t[index_of("reset_push_to_talk_key")] = config_and_listener<tr::reset_push_to_talk_key, text_answer>;
  t[index_of("reset_toggle_recording_key")] = config_and_listener<tr::reset_toggle_recording_key, json_opt_text>;
  t[index_of("retry_macos_ptt_fn")] = config_and_listener<tr::retry_macos_ptt_fn, text_answer>;
  t[index_of("fallback_macos_ptt_to_control_option")] =
      config_and_listener<tr::fallback_macos_ptt_to_control_option, text_answer>;
  t[index_of("start_push_to_talk_listener")] = config_and_listener<tr::start_push_to_talk_listener, json_bool>;
}

}  // namespace zandrel::commands
