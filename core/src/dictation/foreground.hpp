#pragma once
// Remembering the window that had the focus when a recording began, so the transcript is pasted there
// and not into whatever is in front when it is ready.
//
// `ForegroundTarget` holds the saved window (0 = none) and the number of captures still running; both
// are plain atomics, written by exchange and by increment/decrement. `ForegroundCapture::capture_async`
// raises the count, starts a short-lived thread named "fg-capture" that saves the current foreground
// window (unless it belongs to this process) and lowers the count again; if no thread can be started it
// saves the window on the calling thread. It never waits for the window query. The capture threads are
// owned: finished ones are joined by the next capture, the rest by the destructor.
//
// The recording triggers and `start_recording` call `capture_async` at the start of every recording;
// delivery (`inject_text`) first waits, up to 800 ms, for captures still in flight.
// Log target `zandrel_desktop_lib::injection` (the window query: `…::injection::windows`).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "observability/platform_info.hpp"
#include "platform/window_system.hpp"

namespace zandrel::dictation {

using platform::WindowId;

struct ForegroundTarget {
  std::atomic<WindowId> saved{0};
  std::atomic<std::size_t> captures_in_flight{0};
};

// The process's saved target and counter.
ForegroundTarget& foreground_target();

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
  enum class Threads { Spawn, Refuse };  // Refuse: behave as if no thread could be started (tests)

  ForegroundCapture(platform::WindowSystem& windows, ForegroundTarget& target, Threads threads = Threads::Spawn);
  ~ForegroundCapture();
  ForegroundCapture(const ForegroundCapture&) = delete;
  ForegroundCapture& operator=(const ForegroundCapture&) = delete;

  void capture_async();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void reap_finished();

  platform::WindowSystem& windows_;
  ForegroundTarget& target_;
  Threads threads_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

// The in-flight wait before a paste: returns at once when no capture runs; otherwise polls every `poll`
// until the count is 0 or `bound` has passed (then logs the warning and goes on).
void wait_for_captures(ForegroundTarget& target, Clock& clock, std::chrono::milliseconds bound,
                       std::chrono::milliseconds poll);

}  // namespace zandrel::dictation
