#pragma once
// How often a window's view is made again after its web process ended on its own (a crash, a kill, the
// out-of-memory killer): every time, unless its pages keep ending soon after they are made. An end
// within `quick` of its view's making counts toward `in_a_row` such ends in a row; the end that reaches
// that count leaves the view as it is, and so does every end after it (a page that dies at every load is
// not made again forever). An end after a longer life starts the count again from nothing. Ends the
// shell asks for itself (a hidden window's process released) are not told here. The caller gives the
// times; no clock is read.

#include <chrono>

namespace zandrel::shell {

struct ViewRebuildLimits {
  int in_a_row = 3;
  std::chrono::milliseconds quick{30'000};
};

class ViewRebuilds {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit ViewRebuilds(ViewRebuildLimits limits = {}) : limits_(limits) {}

  // A view was made at `at`.
  void made(TimePoint at) { made_at_ = at; }
  // The view's web process ended at `at`: whether the view is made again.
  bool ended(TimePoint at) {
    if (given_up_) return false;
    quick_ends_ = at - made_at_ < limits_.quick ? quick_ends_ + 1 : 0;
    given_up_ = quick_ends_ >= limits_.in_a_row;
    return !given_up_;
  }
  // The ends counted toward the limit so far.
  [[nodiscard]] int quick_ends() const { return quick_ends_; }
  [[nodiscard]] const ViewRebuildLimits& limits() const { return limits_; }

 private:
  ViewRebuildLimits limits_;
  TimePoint made_at_{};
  int quick_ends_ = 0;
  bool given_up_ = false;
};

}  // namespace zandrel::shell
