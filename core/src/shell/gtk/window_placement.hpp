#pragma once
// Where a window stands: a point on the screen, and the place of a window as the owner that keeps
// track of its moves sees it. Main thread.

#include <functional>
#include <optional>

namespace zandrel::shell {

// A point on the screen in GDK's root coordinates (application pixels).
struct RootPoint {
  int x = 0, y = 0;
  bool operator==(const RootPoint&) const = default;
};

// The place of a window as the owner that keeps track of its moves sees it (the window commands'
// host): where it was asked to stand last, and a move through that owner. A drag starts from that
// place and lands through it, so a move asked meanwhile (the pill's page fitting the pill to its
// content) is neither undone by the drag nor computed from a place the drag has left.
struct Placement {
  std::function<std::optional<RootPoint>()> asked;
  std::function<void(RootPoint)> move;
};

}  // namespace zandrel::shell
