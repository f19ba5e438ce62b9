/*
 * Keeps at most one toggle until the page is ready, then runs or drops it by its age.
 */
#include "main/launch_toggle.hpp"

#include <utility>

#include "base/log.hpp"

namespace zandrel::main {
namespace {
constexpr std::string_view kLogTarget = "zandrel";
}  // namespace

void LaunchToggle::hold(std::function<void()> toggle) {
  if (page_ready_) {
    toggle();
    return;
  }
  log::info(kLogTarget, "The recording asked for at start waits for the widget to take it");
  toggle_ = std::move(toggle);
  held_at_ = clock_.now();
}

void LaunchToggle::page_ready() {
  page_ready_ = true;
  if (!toggle_) return;
  // Emptied before the age check and the call, so a later page load cannot run it again.
  auto toggle = std::exchange(toggle_, nullptr);
  const auto waited = clock_.now() - *std::exchange(held_at_, std::nullopt);
  // With the default limit, a wait of exactly 60,000 ms still runs.
  if (waited > limit_) {
    log::info(kLogTarget, "The recording asked for at start was dropped: the widget took it only after {} ms",
              std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    return;
  }
  toggle();
}

}  // namespace zandrel::main
