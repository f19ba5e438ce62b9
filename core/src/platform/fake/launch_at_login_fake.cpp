/*
 * Keeps the entry as a flag in memory. A scripted failure stops the three interface calls before
 * they change or count anything, while the test's own getters go on answering.
 */
#include "platform/fake/launch_at_login_fake.hpp"

namespace zandrel::platform::fake {

Result<bool> FakeLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  return enabled_;
}

Status FakeLaunchAtLogin::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  enabled_ = enabled;
  // Counts successful calls, even one that sets the value already held.
  ++writes_;
  return ok();
}

Status FakeLaunchAtLogin::bring_up_to_date() {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  // Only calls that get past the scripted failure are counted, and the enabled flag is not
  // touched.
  ++updates_;
  return ok();
}

void FakeLaunchAtLogin::fail_with(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

bool FakeLaunchAtLogin::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

int FakeLaunchAtLogin::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

int FakeLaunchAtLogin::updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

}  // namespace zandrel::platform::fake
