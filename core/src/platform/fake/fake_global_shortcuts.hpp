#pragma once
// A shortcut registry for tests: keeps what was registered, refuses what the test marked as taken by
// "another application" with the same text the real registry uses, and presses a shortcut on request.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/global_shortcuts.hpp"

namespace zandrel::platform {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) override;
  void unregister_all() override;

  // Another application holds this accelerator (compared by modifiers and key).
  void take_elsewhere(const Accelerator& accelerator);
  // Presses (true) or releases (false) a registered shortcut; false when none matches.
  bool press(std::string_view accelerator_text, bool pressed);

  [[nodiscard]] std::vector<Accelerator> registered() const;
  [[nodiscard]] int unregister_calls() const;

 private:
  struct Entry {
    Accelerator accelerator;
    ShortcutHandler handler;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<Accelerator> taken_;
  int unregister_calls_ = 0;
};

}  // namespace zandrel::platform
