/*
 * Holds two lists under one mutex: shortcuts registered here, and accelerators the test marked as
 * taken. Registration is checked against the taken list only, so marking one later does not remove
 * an existing entry, and the same accelerator can be registered twice.
 */
#include "platform/fake/fake_global_shortcuts.hpp"



namespace zandrel::platform {

Status FakeGlobalShortcuts::register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  for (const auto& t : taken_) {
    if (t.modifiers == accelerator.modifiers && t.key == accelerator.key)
      return fail(shortcut_in_use_message(accelerator.text));
  }
  entries_.push_back({accelerator, std::move(handler)});
  return ok();
}

void FakeGlobalShortcuts::unregister_all() {
  // The taken list survives this, so those accelerators stay refused afterwards.
  std::lock_guard lock(mutex_);
  ++unregister_calls_;
  entries_.clear();
}

void FakeGlobalShortcuts::take_elsewhere(const Accelerator& accelerator) {
  std::lock_guard lock(mutex_);
  taken_.push_back(accelerator);
}

bool FakeGlobalShortcuts::press(std::string_view accelerator_text, bool pressed) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      // Matches by text, unlike registration, which compares modifiers and key. The loop does not
      // stop at a match, so of several equal texts the last registered handler is pressed.
      if (e.accelerator.text == accelerator_text) handler = e.handler;
    }
  }
  if (!handler) return false;
  // Called without the lock, so the handler may register or unregister shortcuts itself.
  handler(pressed);
  return true;
}

std::vector<Accelerator> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<Accelerator> out;
  for (const auto& e : entries_) out.push_back(e.accelerator);
  return out;
}

int FakeGlobalShortcuts::unregister_calls() const {
  std::lock_guard lock(mutex_);
  return unregister_calls_;
}

}  // namespace zandrel::platform
