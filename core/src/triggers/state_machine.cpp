// The recording-trigger state machine: every key event the worker takes is judged here against the
// push-to-talk and toggle-recording chords.

#include <algorithm>

#include "base/log.hpp"
#include "triggers/listener.hpp"

namespace zandrel::triggers {
namespace {

bool fully_held(const Combo& combo, const std::set<std::string>& pressed) {
  return !combo.empty() &&
         std::all_of(combo.begin(), combo.end(), [&](const std::string& k) { return pressed.contains(k); });
}

bool has(const Combo& combo, std::string_view name) {
  return std::find(combo.begin(), combo.end(), name) != combo.end();
}

}  // namespace

void KeyListener::handle_key_event(std::string_view name, bool pressed) {
  const Combo ptt = ptt_combo();
  const Combo toggle = toggle_combo();
  if (ptt.empty() && toggle.empty()) return;

  bool toggle_was_held = false;
  std::set<std::string> held;
  {
    std::lock_guard lock(pressed_mutex_);
    toggle_was_held = fully_held(toggle, pressed_);
    // A set, so the duplicate releases X delivers for modifiers change nothing.
    if (pressed) {
      pressed_.emplace(name);
    } else {
      pressed_.erase(std::string(name));
    }
    held = pressed_;
  }

  if (!pressed && name == "Meta") {
    mask_sent_.store(false);
  } else if (pressed && held.contains("Meta") &&
             ((has(ptt, "Meta") && fully_held(ptt, held)) || (has(toggle, "Meta") && fully_held(toggle, held)))) {
    if (!mask_sent_.exchange(true) && deps_.menu_mask) {
      const int sent = deps_.menu_mask->send();
      if (sent < 2) log::warn(kLogTarget, "Start Menu mask key injection incomplete ({}/{} inputs sent)", sent, 2);
    }
  }

  if (!ptt.empty()) {
    if (fully_held(ptt, held)) {
      if (!ptt_active_.exchange(true)) activate_push_to_talk();
    } else {
      release_push_to_talk();
    }
  }

  if (pressed && fully_held(toggle, held) && !toggle_was_held) toggle_recording();
}

void KeyListener::activate_push_to_talk() {
  log::info(kLogTarget, "Push-to-talk activated");
  activation_ms_.store(now_ms());
  start_watchdog();
  if (deps_.foreground) deps_.foreground->capture_foreground_async();
  if (deps_.windows) deps_.windows->reveal_widget_for_notification();
  if (main_exists()) {
    (void)emit("push-to-talk-start");
    if (deps_.cues) deps_.cues->play_recording_cue("start");
  }
}

void KeyListener::release_push_to_talk() {
  if (!ptt_active_.exchange(false)) return;
  log::info(kLogTarget, "Push-to-talk deactivated");
  spawn_release_worker("shortcut release");
  if (main_exists()) (void)emit("push-to-talk-stop");
}

void KeyListener::toggle_recording() {
  bool previous = toggle_active_.load();
  while (!toggle_active_.compare_exchange_weak(previous, !previous)) {
  }
  if (!previous) {
    log::info(kLogTarget, "Toggle recording: starting");
    if (deps_.foreground) deps_.foreground->capture_foreground_async();
    if (deps_.windows) deps_.windows->reveal_widget_for_notification();
    if (main_exists()) {
      if (auto sent = emit("toggle-recording-start"); !sent)
        log::error(kLogTarget, "Failed to emit toggle-recording-start: {}", sent.error().message);
      if (deps_.cues) deps_.cues->play_recording_cue("start");
    }
  } else {
    log::info(kLogTarget, "Toggle recording: stopping");
    spawn_release_worker("toggle stop");
    if (main_exists()) {
      if (auto sent = emit("toggle-recording-stop"); !sent)
        log::error(kLogTarget, "Failed to emit toggle-recording-stop: {}", sent.error().message);
    }
  }
}

void KeyListener::clear_pressed_keys() {
  {
    std::lock_guard lock(pressed_mutex_);
    pressed_.clear();
  }
  mask_sent_.store(false);
}

}  // namespace zandrel::triggers
