/*
 * Appends sent events and the key-ups of held modifiers to one log, so their relative order can be
 * checked. The two scripted faults, a cut and an unread report, each apply to a single send_keys
 * call and are then used up.
 */
#include "platform/fake/fake_input_injector.hpp"

#include <utility>

namespace zandrel::platform {

SentKeys FakeInputInjector::send_keys(std::span<const KeyEvent> events) {
  std::lock_guard lock(mutex_);
  ++send_calls_;
  std::size_t sent = 0;
  const std::size_t limit = budget_.value_or(events.size());
  // Used up even when it cuts nothing. With a budget of 2, a call with five events records two and
  // returns 2; the next call is unlimited.
  budget_.reset();
  for (const auto& e : events) {
    if (sent == limit) break;
    sent_.push_back(e);
    ++sent;
  }
  // The exchange comes first so the flag is cleared even if no event was sent; such a call is not
  // reported as unread.
  return {sent, std::exchange(unread_, false) && sent > 0};
}

std::size_t FakeInputInjector::release_held_modifiers() {
  std::lock_guard lock(mutex_);
  for (Key k : held_) sent_.push_back({k, false});
  const std::size_t n = held_.size();
  // A second release finds nothing held and returns 0, until set_held is called again.
  held_.clear();
  return n;
}

void FakeInputInjector::cut_next_call(std::size_t n) {
  std::lock_guard lock(mutex_);
  budget_ = n;
}

void FakeInputInjector::leave_next_unread() {
  std::lock_guard lock(mutex_);
  unread_ = true;
}

void FakeInputInjector::set_held(std::vector<Key> held) {
  std::lock_guard lock(mutex_);
  held_ = std::move(held);
}

std::vector<KeyEvent> FakeInputInjector::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

int FakeInputInjector::send_calls() const {
  std::lock_guard lock(mutex_);
  return send_calls_;
}

}  // namespace zandrel::platform
