/*
 * Saves the focused window from a pool job and lets delivery wait for jobs still running. The
 * latch links the two: it is counted up on the calling thread and down when the job ends. A query
 * that finds no window, or one of ours, leaves the earlier target standing.
 */
#include "dictation/foreground.hpp"

#include <memory>

#include "base/log.hpp"

namespace zandrel::dictation {

namespace {
constexpr std::string_view kLog = "zandrel_desktop_lib::injection";
constexpr std::string_view kWindowsLog = "zandrel_desktop_lib::injection::windows";
}  // namespace

std::string window_debug(WindowId window, observability::TargetOs os) {
  if (os == observability::TargetOs::Windows) return fmt::format("HWND({:#x})", window);
  return fmt::format("{:#x}", window);
}

void save_foreground_window(platform::WindowSystem& windows, ForegroundTarget& target) noexcept {
  try {
    const WindowId window = windows.foreground_window();
    if (window == 0) {
      log::info(kWindowsLog, "No foreground window to save");
      return;
    }
    const std::uint32_t pid = windows.window_process_id(window);
    // A process id of 0 does not count as ours, so that window is still saved.
    if (pid != 0 && pid == windows.current_process_id()) {
      log::info(kWindowsLog, "Foreground window belongs to Zandrel; keeping previously saved target");
      return;
    }
    target.saved.exchange(window);
    // Counted after the exchange: whoever sees the new count finds this window or a later one in
    // `saved`.
    target.saves.fetch_add(1);
    log::info(kWindowsLog, "Saved foreground window {}: {}", window_id_kind(), window_debug(window));
  } catch (...) {
    // The window query never fails the capture; an unexpected failure keeps the saved target.
  }
}

void ForegroundCapture::capture_async() {
  // Added before the post, so a delivery that starts before the job runs already sees it pending.
  captures_.add();
  // Counted out when the job has run, or when the pool drops it unrun.
  auto counted = std::make_shared<LatchScope>(&captures_);
  pool_.post([&windows = windows_, &target = target_, counted]() noexcept {
    save_foreground_window(windows, target);
    counted->end();
  });
}

void wait_for_captures(const WorkLatch& captures, std::chrono::milliseconds bound) {
  if (!captures.pending()) return;
  if (captures.wait_for(bound)) return;
  log::warn(kLog, "Foreground capture still in flight after {}ms; injecting with the last saved target", bound.count());
}

}  // namespace zandrel::dictation
