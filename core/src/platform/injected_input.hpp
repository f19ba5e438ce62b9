#pragma once
// Keys we inject ourselves (the paste keystroke, the key-ups of modifiers still held from a chord) come
// back through the global key stream: on X11 they arrive from the XTEST device that every injector
// shares, so their source cannot tell them apart from a user's or a test tool's keys. The injector
// opens an injection window, records every key event it sends, and closes the window; the global key
// listener asks `take` for each event it sees and drops the ones that match, one for one, so our own
// Ctrl+V never reaches the chord logic (a one-key "Control" chord must not fire on every paste).
//
// Keys are named as the key listener names them ("Control", "Shift", "KeyV", "Insert", ...; on X11 the
// table in platform/linux/x11_keys.hpp turns a keysym into that name, for both sides). An entry
// matches an event of the same key and direction seen while the window is open or within `grace` after
// it closed (the server delivers the echo a little after the injector returns). Unmatched entries expire
// with the grace period, so a lost echo never swallows a later real key press. Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace zandrel::platform {

class InjectedInputLog {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kDefaultGrace{250};

  explicit InjectedInputLog(std::chrono::milliseconds grace = kDefaultGrace) : grace_(grace) {}

  // Opens an injection window (windows may nest: the log stays open until the last one ends).
  void begin(TimePoint now);
  // Records one injected key event. Call between begin and end.
  void record(std::string_view key, bool pressed, TimePoint now);
  // Closes one injection window.
  void end(TimePoint now);

  // True, consuming the entry, when an event of `key` in this direction was injected by us and has not
  // been matched yet; false for every other event.
  bool take(std::string_view key, bool pressed, TimePoint now);

  bool open() const;
  std::size_t pending() const;

 private:
  struct Entry {
    std::string key;
    bool pressed = false;
    TimePoint recorded;
  };
  void expire(TimePoint now);

  const std::chrono::milliseconds grace_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  int depth_ = 0;
  TimePoint closed_at_{};
};

// The log shared by the process's injector and its global key listener.
InjectedInputLog& injected_input_log();

// Marks one injection window for its scope, on the given clock.
class InjectionWindow {
 public:
  InjectionWindow(InjectedInputLog& log, const Clock& clock) : log_(log), clock_(clock) { log_.begin(clock_.now()); }
  ~InjectionWindow() { log_.end(clock_.now()); }
  InjectionWindow(const InjectionWindow&) = delete;
  InjectionWindow& operator=(const InjectionWindow&) = delete;

 private:
  InjectedInputLog& log_;
  const Clock& clock_;
};

}  // namespace zandrel::platform
