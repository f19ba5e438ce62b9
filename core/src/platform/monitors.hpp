#pragma once
// The desktop's monitors and the pointer, in physical pixels of the virtual screen (a monitor left of
// or above the primary one has a negative origin). Widget placement reads them; nothing here moves a
// window.
//
// The queries answer what the display reports at the moment of the call; an error is a display that
// cannot be asked. Call them from the event-loop thread (the GTK implementation reads GDK's state).
//
// Linux (GTK 3): a monitor's rectangle is GdkMonitor's geometry times its integer scale factor; the
// pointer is the default seat's pointer over the root window, scaled the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zandrel::platform {

struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale_factor = 1.0;
  std::optional<std::string> name;
  bool operator==(const Monitor&) const = default;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

class Monitors {
 public:
  virtual ~Monitors() = default;
  // Every monitor, in the platform's order (empty when none is connected).
  virtual Result<std::vector<Monitor>> list() = 0;
  // The primary monitor; absent when the display names none.
  virtual Result<std::optional<Monitor>> primary() = 0;
  // Where the pointer is now.
  virtual Result<ScreenPoint> pointer() = 0;
};

}  // namespace zandrel::platform
