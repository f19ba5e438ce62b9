// The global input source on X11: XInput2 raw key and button events of every master device, selected on
// the root window of a display connection of our own. Raw events reach every client that asks, so no
// key is taken from the focused application, and they arrive whatever window has the focus.
//
// The thread sleeps in poll() on the X connection and a wake-up pipe; there is no timer.

#include "platform/linux/xlib.hpp"
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "base/executor.hpp"
#include "base/log.hpp"
#include "platform/global_input.hpp"
#include "platform/injected_input.hpp"
#include "platform/linux/x11_error_trap.hpp"
#include "platform/linux/x11_keys.hpp"

namespace zandrel::platform {
namespace {

constexpr std::string_view kTarget = "zandrel_desktop_lib::utils::push_to_talk";

// The owner calls start(), request_quit() and join() from other threads; the rest runs on the
// source's own thread. There run() calls run_body(), which installs the key watch, reports through
// on_installed and feeds each X event to handle(); on_ended is the last callback. The Xlib state
// below (names_, xi_opcode_, xkb_event_) belongs to that thread alone and so has no lock.
class XInputSource final : public GlobalInputSource {
 public:
  explicit XInputSource(GlobalInputSettings settings) : settings_(settings) {
    if (!settings_.injected) settings_.injected = &injected_input_log();
  }
  // Quit first, then join, then close: the thread polls the read end until it ends, and a closed
  // descriptor number could by then belong to something else. Destroy this from another thread,
  // since join() does nothing on the source's own.
  ~XInputSource() override {
    request_quit();
    join();
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }

  Status start(InputCallbacks callbacks) override {
    std::lock_guard lock(mutex_);
    if (started_) return fail("the global input source was started before");
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot create the input source's wake-up pipe");
    // Stored before the thread exists, so the thread can read the callbacks without taking mutex_.
    callbacks_ = std::move(callbacks);
    try {
      thread_ = std::thread([this] { set_thread_name("zn-x11-input"); run(); });
    } catch (const std::exception& e) {
      return fail(fmt::format("cannot start the input source thread: {}", e.what()));
    }
    started_ = true;
    return ok();
  }

  // The flag is set before the byte is written, so a thread woken by the byte finds it set.
  // Nothing reads the byte back, so the pipe stays readable and later polls return at once too. A
  // failed write to a full pipe loses nothing, as the bytes already there wake the poll.
  void request_quit() override {
    quit_.store(true);
    if (wake_[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] auto n = write(wake_[1], &byte, 1);
    }
  }

  void join() override {
    std::lock_guard lock(join_mutex_);
    // A callback may call this on the source's own thread, where joining would deadlock;
    // join_mutex_ makes a second caller wait and then find nothing left to join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

 private:
  // Waits on the wake-up pipe only; true when a quit was requested meanwhile.
  bool wait_or_quit(std::chrono::milliseconds wait) {
    pollfd fd{wake_[0], POLLIN, 0};
    poll(&fd, 1, static_cast<int>(wait.count()));
    return quit_.load();
  }

  Result<Display*> open_and_select() {
    const char* name = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail(fmt::format("cannot open the X11 display \"{}\"", name ? name : ""));
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
      XCloseDisplay(display);
      return fail("the X server has no XInput extension");
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success) {
      XCloseDisplay(display);
      return fail("the X server's XInput extension is older than 2.2");
    }
    xi_opcode_ = opcode;
    // One bit per event type, eight to a byte: XI_RawKeyPress is 13 and so sets bit 5 of byte 1.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    const auto trapped = x11::trap_errors(display, [&] {
      XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
      // Keyboard mapping changes arrive as Xkb events; the names are rebuilt on each.
      XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    });
    if (trapped.error_code != 0) {
      XCloseDisplay(display);
      return fail(fmt::format("selecting XInput2 raw events failed (X error {})", trapped.error_code));
    }
    // Without Xkb the event base becomes -1, which no X event type equals, so handle() never
    // reloads the names.
    if (!XkbQueryExtension(display, nullptr, &xkb_event_, nullptr, nullptr, nullptr)) xkb_event_ = -1;
    // Loaded after the selection above: a mapping change that falls in between still arrives as an
    // event and causes a reload.
    names_.load(display);
    return display;
  }

  // An exception that left a thread function would end the process, so it becomes the crash text
  // given to on_ended. An ordinary quit and a failed install both pass no text.
  void run() noexcept {
    std::optional<std::string> crash;
    try {
      crash = run_body();
    } catch (const std::exception& e) {
      crash = e.what();
    } catch (...) {
      crash = "unknown failure";
    }
    try {
      if (callbacks_.on_ended) callbacks_.on_ended(crash);
    } catch (...) {
    }
  }

  // Returns a crash text when the thread ended for an unexpected reason.
  std::optional<std::string> run_body() {
    const auto session = detect_desktop_session();
    if (!session.hotkey_supported) {
      callbacks_.on_installed(fail(session.hotkey_detail.value_or(std::string(kNoDisplay)), ErrorKind::Unavailable));
      return std::nullopt;
    }
    Display* display = nullptr;
    for (int attempt = 1; attempt <= settings_.attempts; ++attempt) {
      auto opened = open_and_select();
      if (opened) {
        display = *opened;
        break;
      }
      log::warn(kTarget, "XInput2 key watch install attempt {}/{} failed: {}", attempt, settings_.attempts,
                opened.error().message);
      // No wait follows the last attempt: with 3 attempts the waits are first_retry_wait after the
      // first and later_retry_wait after the second.
      if (attempt == settings_.attempts) break;
      if (wait_or_quit(attempt == 1 ? settings_.first_retry_wait : settings_.later_retry_wait)) break;
    }
    if (!display) {
      log::error(kTarget, "Failed to install the XInput2 key watch after {} attempts", settings_.attempts);
      callbacks_.on_installed(fail("Keyboard hook could not be installed. Push-to-talk is unavailable."));
      return std::nullopt;
    }
    bool lost = false;
    x11::survive_connection_loss(display, &lost);
    const auto tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
    log::info(kTarget, "X11 global key watch installed (keyboard: true, mouse: true, thread id: {})", tid);
    callbacks_.on_installed(InputInstall{tid, true, true});

    std::optional<std::string> crash;
    const int xfd = ConnectionNumber(display);
    while (!quit_.load()) {
      // Xlib may already have read events into its own queue, where poll() cannot see them, so the
      // queue is emptied before each sleep. Xlib calls in here can set `lost`, hence the test on
      // each round.
      while (!lost && XPending(display) > 0) {
        XEvent ev;
        XNextEvent(display, &ev);
        handle(display, ev);
      }
      if (lost) break;
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        crash = "poll on the X connection failed";
        break;
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) lost = true;
    }
    // A lost display is not closed, since XCloseDisplay would talk to the server once more.
    if (lost) {
      crash = "the connection to the X server was lost";
    } else {
      XCloseDisplay(display);
    }
    log::info(kTarget, "X11 global key watch removed");
    return crash;
  }

  void handle(Display* display, XEvent& ev) {
    if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ && XGetEventData(display, &ev.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
      std::optional<std::string_view> name;
      bool pressed = false;
      switch (ev.xcookie.evtype) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
          name = names_.name(raw->detail);
          pressed = ev.xcookie.evtype == XI_RawKeyPress;
          break;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
          name = x11::name_of_button(raw->detail);
          pressed = ev.xcookie.evtype == XI_RawButtonPress;
          break;
        default:
          break;
      }
      // The name points to static text, not into the event data, so it stays valid after this
      // call; `raw` does not.
      XFreeEventData(display, &ev.xcookie);
      if (!name) return;
      // Our own paste and modifier releases come back through this stream: drop them one for one.
      if (settings_.injected->take(*name, pressed, std::chrono::steady_clock::now())) return;
      callbacks_.on_key(*name, pressed);
      return;
    }
    if (ev.type == xkb_event_) names_.load(display);
  }

  GlobalInputSettings settings_;
  std::mutex mutex_;
  std::mutex join_mutex_;
  bool started_ = false;
  std::atomic<bool> quit_{false};
  int wake_[2] = {-1, -1};
  InputCallbacks callbacks_;
  std::thread thread_;
  int xi_opcode_ = 0;
  int xkb_event_ = -1;
  x11::KeycodeNames names_;
};

}  // namespace

std::unique_ptr<GlobalInputSource> create_system_global_input_source(GlobalInputSettings settings) {
  return std::make_unique<XInputSource>(settings);
}

}  // namespace zandrel::platform
