#pragma once
// Remembering the window that had the focus when a recording began, so the transcript is pasted there
// and not into whatever is in front when it is ready.
//
// `ForegroundTarget` holds the saved window (0 = none), written by exchange. `ForegroundCapture::
// capture_async` counts a capture into the `captures` latch (the hand-off "the target is saved"), posts
// a job to the pool that saves the current foreground window (unless it belongs to this process) and
// counts it out again; it never waits for the window query. A job the pool drops unrun is counted out
// all the same. The setup owns the target and the latch and gives them to the capture and to delivery;
// they, the window system and the pool's jobs must end before those go (the pools stop first).
//
// The recording triggers and `start_recording` call `capture_async` at the start of every recording;
// delivery (`inject_text`) first waits, up to 800 ms, on the latch for captures still in flight.
// Log target `zandrel_desktop_lib::injection` (the window query: `…::injection::windows`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/executor.hpp"
#include "base/latch.hpp"
#include "observability/platform_info.hpp"
#include "platform/window_system.hpp"

namespace zandrel::dictation {

using platform::WindowId;

struct ForegroundTarget {
  std::atomic<WindowId> saved{0};
  // Windows saved so far: a dictation delivered after a newer recording saved its window can tell.
  std::atomic<std::uint64_t> saves{0};
};

// Saves the current foreground window into `target.saved` unless there is none or it is ours.
void save_foreground_window(platform::WindowSystem& windows, ForegroundTarget& target) noexcept;

// How a window id reads in log lines, for the platform the binary was built for: a Windows handle as
// "HWND: HWND(0x2a00007)", an X11 window id as "XID: 0x2a00007" (kind, then the debug form).
std::string window_debug(WindowId window, observability::TargetOs os = observability::kBuildOs);
constexpr std::string_view window_id_kind(observability::TargetOs os = observability::kBuildOs) {
  return os == observability::TargetOs::Windows ? "HWND" : "XID";
}

class ForegroundCapture {
 public:
  // `pool` runs the window queries (the blocking pool in the application).
  ForegroundCapture(platform::WindowSystem& windows, ForegroundTarget& target, WorkLatch& captures, Executor& pool)
      : windows_(windows), target_(target), captures_(captures), pool_(pool) {}
  ForegroundCapture(const ForegroundCapture&) = delete;
  ForegroundCapture& operator=(const ForegroundCapture&) = delete;

  void capture_async();

 private:
  platform::WindowSystem& windows_;
  ForegroundTarget& target_;
  WorkLatch& captures_;
  Executor& pool_;
};

// The in-flight wait before a paste: returns at once when no capture runs; otherwise waits on the latch
// until the last one is out or `bound` has passed (then logs the warning and goes on).
void wait_for_captures(const WorkLatch& captures, std::chrono::milliseconds bound);

}  // namespace zandrel::dictation
