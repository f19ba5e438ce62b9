/*
 * Remembers injected key events so that each can cancel one matching event seen later. A depth
 * counter tracks nested windows, and stale entries are dropped lazily, when a window opens or an
 * event is checked.
 */
#include "platform/injected_input.hpp"

#include <algorithm>

namespace zandrel::platform {

void InjectedInputLog::begin(TimePoint now) {
  std::lock_guard lock(mutex_);
  // Must precede the increment: with a window open, expire keeps everything, including stale
  // entries.
  expire(now);
  ++depth_;
}

void InjectedInputLog::record(std::string_view key, bool pressed, TimePoint now) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{std::string(key), pressed, now});
}

void InjectedInputLog::end(TimePoint now) {
  std::lock_guard lock(mutex_);
  if (depth_ > 0) --depth_;
  if (depth_ == 0) closed_at_ = now;
}

bool InjectedInputLog::take(std::string_view key, bool pressed, TimePoint now) {
  std::lock_guard lock(mutex_);
  expire(now);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.pressed == pressed && e.key == key; });
  if (it == entries_.end()) return false;
  // Removes just the oldest match, so two recorded presses cancel two events.
  entries_.erase(it);
  return true;
}

bool InjectedInputLog::open() const {
  std::lock_guard lock(mutex_);
  return depth_ > 0;
}

std::size_t InjectedInputLog::pending() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Entries live while a window is open and for the grace period after the last one closed.
void InjectedInputLog::expire(TimePoint now) {
  if (depth_ > 0 || entries_.empty()) return;
  // With a grace of 250 ms, entries survive at exactly 250 ms and go at 251.
  if (now - closed_at_ > grace_) entries_.clear();
}

InjectedInputLog& injected_input_log() {
  static InjectedInputLog log;
  return log;
}

}  // namespace zandrel::platform
