#pragma once
// A scripted injection check for tests: answers a set value, or throws a set text (a crashing check),
// and can hold every call until the test releases it (a check that hangs). Counts the calls that have
// started. Thread-safe.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "platform/injection_check.hpp"

namespace zandrel::platform {

class FakeInjectionCheck final : public InjectionCheck {
 public:
  explicit FakeInjectionCheck(bool available = true) : available_(available) {}
  ~FakeInjectionCheck() override { release(); }

  bool injection_available() override;

  void set_available(bool available);
  // Later calls throw std::runtime_error with this text.
  void crash_with(std::string text);
  // Later calls wait inside the check until `release`.
  void hold();
  void release();
  [[nodiscard]] int calls() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool available_;
  std::optional<std::string> crash_;
  bool held_ = false;
  int calls_ = 0;
};

}  // namespace zandrel::platform
