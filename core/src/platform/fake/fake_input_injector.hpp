#pragma once
// A scripted keyboard for tests: records every event it "sends", can cut the next call short after a
// number of events (a partial sequence; later calls work again), and reports a scripted set of
// physically held modifiers. Thread-safe.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/input_injector.hpp"

namespace zandrel::platform {

class FakeInputInjector final : public InputInjector {
 public:
  SentKeys send_keys(std::span<const KeyEvent> events) override;
  std::size_t release_held_modifiers() override;

  // The next send_keys call sends only its first `n` events.
  void cut_next_call(std::size_t n);
  // The next send_keys call sends everything but reports it unread (a target that did not keep up).
  void leave_next_unread();
  void set_held(std::vector<Key> held);
  // Every event sent, key-ups of held modifiers included, in order.
  [[nodiscard]] std::vector<KeyEvent> sent() const;
  [[nodiscard]] int send_calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<KeyEvent> sent_;
  std::vector<Key> held_;
  std::optional<std::size_t> budget_;
  bool unread_ = false;
  int send_calls_ = 0;
};

}  // namespace zandrel::platform
