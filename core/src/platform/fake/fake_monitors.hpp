#pragma once
// Scripted monitors for tests: a list in platform order, an optional primary one, a pointer, and
// queries that can be made to fail with a given text. Thread-safe.

#include <mutex>

#include "platform/monitors.hpp"

namespace zandrel::platform {

class FakeMonitors final : public Monitors {
 public:
  Result<std::vector<Monitor>> list() override;
  Result<std::optional<Monitor>> primary() override;
  Result<ScreenPoint> pointer() override;

  // Replaces the list; `primary` is an index into it (none when absent or out of range).
  void set(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  void set_pointer(ScreenPoint point);
  // Every later query fails with `text` (nullopt: they answer again).
  void fail_with(std::optional<std::string> text);

 private:
  std::mutex mutex_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  ScreenPoint pointer_;
  std::optional<std::string> failure_;
};

}  // namespace zandrel::platform
