// Global shortcuts on X11: XGrabKey on the root window of a display connection of our own, once for each
// combination of Caps Lock and Num Lock so the shortcut works whatever their state. A key another client
// grabbed already fails with BadAccess, which becomes the "already in use" error.
//
// Every Xlib call on the connection runs on the registry's thread: callers post a job and wait for its
// answer; between jobs the thread sleeps in poll() on the connection and a wake-up pipe.

#include "platform/linux/xlib.hpp"
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/linux/x11_error_trap.hpp"
#include "platform/linux/x11_keys.hpp"

namespace zandrel::platform {
namespace {

constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class XGlobalShortcuts final : public GlobalShortcuts {
 public:
  ~XGlobalShortcuts() override {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  Status register_shortcut(const Accelerator& accelerator, ShortcutHandler handler) override {
    ZN_TRY(ensure_started());
    return run_job([&] { return grab(accelerator, std::move(handler)); });
  }

  void unregister_all() override {
    if (!ensure_started()) return;
    (void)run_job([&] {
      ungrab_all();
      return ok();
    });
  }

 private:
  struct Entry {
    Accelerator accelerator;
    int keycode = 0;
    unsigned modifiers = 0;
    ShortcutHandler handler;
    bool down = false;
  };

  Status ensure_started() {
    std::lock_guard start_lock(start_mutex_);
    std::unique_lock lock(mutex_);
    if (thread_.joinable()) return open_error_.empty() ? ok() : Status(fail(open_error_, ErrorKind::Unavailable));
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot create the shortcut registry's wake-up pipe");
    std::promise<std::string> opened;
    auto opened_future = opened.get_future();
    try {
      thread_ = std::thread([this, &opened] { set_thread_name("zn-x11-hotkeys"); run(opened); });
    } catch (const std::exception& e) {
      return fail(fmt::format("cannot start the shortcut registry thread: {}", e.what()));
    }
    lock.unlock();
    std::string error = opened_future.get();
    lock.lock();
    open_error_ = error;
    if (!error.empty()) return fail(error, ErrorKind::Unavailable);
    return ok();
  }

  // Runs `job` on the registry's thread and returns its answer (at once when called from that thread,
  // for a handler that changes the registrations).
  Status run_job(const std::function<Status()>& job) {
    if (std::this_thread::get_id() == thread_.get_id()) return job();
    auto promise = std::make_shared<std::promise<Status>>();
    auto answer = promise->get_future();
    {
      std::lock_guard lock(mutex_);
      if (quit_ || !display_) return fail("the shortcut registry is not running", ErrorKind::Unavailable);
      jobs_.push_back([promise, &job](bool alive) {
        if (!alive) {
          promise->set_value(fail("the shortcut registry is not running", ErrorKind::Unavailable));
          return;
        }
        try {
          promise->set_value(job());
        } catch (...) {
          promise->set_value(fail("the shortcut registry failed"));
        }
      });
    }
    wake();
    return answer.get();
  }

  void wake() {
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = write(wake_[1], &byte, 1);
    }
  }

  void run(std::promise<std::string>& opened) noexcept {
    try {
      Display* display = XOpenDisplay(nullptr);
      if (!display) {
        opened.set_value("Global shortcuts need an X11 display, and none could be opened");
        return;
      }
      x11::survive_connection_loss(display, &lost_);
      XkbSetDetectableAutoRepeat(display, True, nullptr);
      names_.load(display);
      {
        std::lock_guard lock(mutex_);
        display_ = display;
      }
      opened.set_value({});
      loop(display);
      {
        std::lock_guard lock(mutex_);
        quit_ = true;
        display_ = nullptr;
        // Jobs posted while the thread ended still get their answer.
        for (auto& job : jobs_) job(false);
        jobs_.clear();
      }
      if (!lost_) XCloseDisplay(display);
    } catch (...) {
      try {
        opened.set_value("the shortcut registry failed to start");
      } catch (...) {
      }
    }
  }

  void loop(Display* display) {
    const int xfd = ConnectionNumber(display);
    for (;;) {
      std::deque<std::function<void(bool)>> jobs;
      {
        std::lock_guard lock(mutex_);
        if (quit_) break;
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job(true);
      while (!lost_ && XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == KeyPress || ev.type == KeyRelease) dispatch(ev.xkey);
      }
      if (lost_) break;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
    }
    if (!lost_) ungrab_all();
  }

  void dispatch(const XKeyEvent& key) {
    const unsigned mods = key.state & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask);
    const bool pressed = key.type == KeyPress;
    for (auto& e : entries_) {
      if (e.keycode != static_cast<int>(key.keycode)) continue;
      // The key-down carries the modifiers; the key-up may come after they were let go.
      if (pressed ? e.modifiers != mods : !e.down) continue;
      if (pressed == e.down) return;  // auto-repeat
      e.down = pressed;
      try {
        if (e.handler) e.handler(pressed);
      } catch (...) {
      }
      return;
    }
  }

  Status grab(const Accelerator& accelerator, ShortcutHandler handler) {
    Display* display = display_;
    int keycode = 0;
    if (auto codes = names_.keycodes(accelerator.key); !codes.empty()) keycode = codes.front();
    if (keycode == 0) {
      for (KeySym sym : x11::keysyms_of_name(accelerator.key)) {
        keycode = XKeysymToKeycode(display, sym);
        if (keycode) break;
      }
    }
    if (keycode == 0)
      return fail(fmt::format("The shortcut \"{}\" uses a key this keyboard does not have", accelerator.text));
    unsigned mods = 0;
    if (accelerator.modifiers & kModControl) mods |= ControlMask;
    if (accelerator.modifiers & kModShift) mods |= ShiftMask;
    if (accelerator.modifiers & kModAlt) mods |= Mod1Mask;
    if (accelerator.modifiers & kModSuper) mods |= Mod4Mask;
    const Window root = DefaultRootWindow(display);
    const auto trapped = x11::trap_errors(display, [&] {
      for (unsigned variant : kLockVariants) XGrabKey(display, keycode, mods | variant, root, False, GrabModeAsync, GrabModeAsync);
    });
    if (trapped.error_code != 0) {
      // Take back the variants that did get grabbed: we hold all four or none.
      x11::trap_errors(display, [&] {
        for (unsigned variant : kLockVariants) XUngrabKey(display, keycode, mods | variant, root);
      });
      if (trapped.error_code == BadAccess) return fail(shortcut_in_use_message(accelerator.text));
      return fail(fmt::format("The shortcut \"{}\" could not be registered (X error {})", accelerator.text,
                              trapped.error_code));
    }
    entries_.push_back(Entry{accelerator, keycode, mods, std::move(handler), false});
    return ok();
  }

  void ungrab_all() {
    Display* display = display_;
    if (!display || entries_.empty()) return;
    const Window root = DefaultRootWindow(display);
    x11::trap_errors(display, [&] {
      for (const auto& e : entries_)
        for (unsigned variant : kLockVariants) XUngrabKey(display, e.keycode, e.modifiers | variant, root);
    });
    entries_.clear();
  }

  std::mutex mutex_;
  std::thread thread_;
  std::mutex start_mutex_;
  std::deque<std::function<void(bool)>> jobs_;
  bool quit_ = false;
  std::string open_error_;
  int wake_[2] = {-1, -1};
  Display* display_ = nullptr;  // set while the thread runs; only the thread calls Xlib on it
  bool lost_ = false;
  x11::KeycodeNames names_;
  std::vector<Entry> entries_;  // the thread's own
};

}  // namespace

std::unique_ptr<GlobalShortcuts> create_system_global_shortcuts() { return std::make_unique<XGlobalShortcuts>(); }

}  // namespace zandrel::platform
