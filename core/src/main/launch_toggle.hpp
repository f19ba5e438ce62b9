#pragma once
// The recording a start by the link `zandrel://toggle-recording` asks for. A running instance turns
// the link into the toggle chord's start at once, and the pill's page hears it. A start that is the
// first one cannot: the pill's page is not loaded yet, so its `toggle-recording-start` would go
// unheard while the toggle stays on, and the user's next link would only "stop" a recording that
// never ran. So the toggle is held until the pill's page says it takes trigger events
// (`widget_ready_for_triggers`), and run then.
//
// A toggle held longer than `limit` is dropped instead (a pill that never takes triggers, say for
// want of a model, must not start a recording long after the user gave up on it). Every call is made
// on the event-loop thread.

#include <chrono>
#include <functional>
#include <optional>

#include "base/clock.hpp"

namespace zandrel::main {

inline constexpr std::chrono::milliseconds kLaunchToggleLimit{60'000};

class LaunchToggle {
 public:
  explicit LaunchToggle(const Clock& clock, std::chrono::milliseconds limit = kLaunchToggleLimit)
      : clock_(clock), limit_(limit) {}

  // The start's link asked for a recording: `toggle` runs once the pill's page takes trigger events (at
  // once when it already does). A second hold replaces a first that has not run.
  void hold(std::function<void()> toggle);
  // The pill's page takes trigger events (each load of it says so once).
  void page_ready();

 private:
  const Clock& clock_;
  std::chrono::milliseconds limit_;
  std::function<void()> toggle_;
  std::optional<std::chrono::steady_clock::time_point> held_at_;
  bool page_ready_ = false;
};

}  // namespace zandrel::main
