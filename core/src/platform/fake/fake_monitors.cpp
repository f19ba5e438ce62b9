/*
 * Answers the three queries from state the test sets. A scripted failure takes precedence in all
 * of them but leaves the stored monitors and pointer alone, so clearing it brings the earlier
 * answers back.
 */
#include "platform/fake/fake_monitors.hpp"

namespace zandrel::platform {

Result<std::vector<Monitor>> FakeMonitors::list() {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  return monitors_;
}

Result<std::optional<Monitor>> FakeMonitors::primary() {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  // The index is checked at query time. With two monitors, index 1 gives the second, while index 2
  // gives a successful result with no monitor, as does any index into an empty list.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_[*primary_]);
}

Result<ScreenPoint> FakeMonitors::pointer() {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  return pointer_;
}

void FakeMonitors::set(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void FakeMonitors::set_pointer(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  pointer_ = point;
}

void FakeMonitors::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

}  // namespace zandrel::platform
