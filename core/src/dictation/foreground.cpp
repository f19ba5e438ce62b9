#include "dictation/foreground.hpp"

#include <pthread.h>

#include <system_error>

#include "base/log.hpp"

namespace zandrel::dictation {

namespace {
constexpr std::string_view kLog = "zandrel_desktop_lib::injection";
constexpr std::string_view kWindowsLog = "zandrel_desktop_lib::injection::windows";
}  // namespace

ForegroundTarget& foreground_target() {
  static ForegroundTarget target;
  return target;
}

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
    if (pid != 0 && pid == windows.current_process_id()) {
      log::info(kWindowsLog, "Foreground window belongs to Zandrel; keeping previously saved target");
      return;
    }
    target.saved.exchange(window);
    log::info(kWindowsLog, "Saved foreground window {}: {}", window_id_kind(), window_debug(window));
  } catch (...) {
    // The window query never fails the capture; an unexpected failure keeps the saved target.
  }
}

ForegroundCapture::ForegroundCapture(platform::WindowSystem& windows, ForegroundTarget& target, Threads threads)
    : windows_(windows), target_(target), threads_(threads) {}

ForegroundCapture::~ForegroundCapture() {
  std::lock_guard lock(mutex_);
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

void ForegroundCapture::reap_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load()) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void ForegroundCapture::capture_async() {
  target_.captures_in_flight.fetch_add(1);
  std::lock_guard lock(mutex_);
  reap_finished();
  bool started = false;
  if (threads_ == Threads::Spawn) {
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    try {
      worker->thread = std::thread([this, raw]() noexcept {
        pthread_setname_np(pthread_self(), "fg-capture");
        save_foreground_window(windows_, target_);
        target_.captures_in_flight.fetch_sub(1);
        raw->done.store(true);
      });
      workers_.push_back(std::move(worker));
      started = true;
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    save_foreground_window(windows_, target_);
    target_.captures_in_flight.fetch_sub(1);
  }
}

void wait_for_captures(ForegroundTarget& target, Clock& clock, std::chrono::milliseconds bound,
                       std::chrono::milliseconds poll) {
  if (target.captures_in_flight.load() == 0) return;
  const auto deadline = clock.now() + bound;
  for (;;) {
    if (target.captures_in_flight.load() == 0) return;
    if (clock.now() >= deadline) break;
    clock.sleep_for(poll);
  }
  log::warn(kLog, "Foreground capture still in flight after {}ms; injecting with the last saved target", bound.count());
}

}  // namespace zandrel::dictation
