#pragma once
// A launch-at-login entry for tests: a flag in memory, with a scripted failure and a count of writes.

#include <mutex>
#include <optional>

#include "platform/autostart.hpp"

namespace zandrel::platform::fake {

class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  Result<bool> is_enabled() override;
  Status set_enabled(bool enabled) override;
  Status bring_up_to_date() override;

  // Every later call fails with `error` (none: works again).
  void fail_with(std::optional<Error> error);
  [[nodiscard]] bool enabled() const;
  [[nodiscard]] int writes() const;
  // How often `bring_up_to_date` was called.
  [[nodiscard]] int updates() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  int writes_ = 0;
  int updates_ = 0;
  std::optional<Error> failure_;
};

}  // namespace zandrel::platform::fake
