// The recording triggers on a real X server: chords typed with xdotool reach the XInput2 source and the
// state machine; the activate shortcut fires on a real grab, also with Num Lock and Caps Lock on, and a
// second grabber is refused; a paste sent through XTest inside an injection window never reaches the
// chord logic; a Wayland session is reported as such. Also measures the time from an XTest key event to
// `push-to-talk-start`.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/injected_input.hpp"
#include "storage/config_state.hpp"
#include "triggers/global_hotkey.hpp"
#include "triggers/listener.hpp"
#include "x_harness.hpp"

// After gtest and our headers: Xlib's macros (None, Status) would clash with their names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace zandrel::triggers {
namespace {

using namespace std::chrono_literals;

class Windows final : public TriggerWindows {
 public:
  bool main_window_exists() override { return true; }
  zandrel::Status emit(std::string_view event, std::string) override {
    std::lock_guard lock(mutex_);
    times_.emplace_back(std::string(event), std::chrono::steady_clock::now());
    cv_.notify_all();
    return ok();
  }
  void reveal_widget_for_notification() override {}
  int count(std::string_view name) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(times_.begin(), times_.end(), [&](auto& e) { return e.first == name; }));
  }
  bool wait_count(std::string_view name, int n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      return std::count_if(times_.begin(), times_.end(), [&](auto& e) { return e.first == name; }) >= n;
    });
  }
  std::chrono::steady_clock::time_point last(std::string_view name) {
    std::lock_guard lock(mutex_);
    for (auto it = times_.rbegin(); it != times_.rend(); ++it)
      if (it->first == name) return it->second;
    return {};
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> times_;
};

struct Desktop {
  system_test::XDisplay x;
};

struct RealListener {
  explicit RealListener(std::optional<std::string> ptt) {
    ListenerDeps deps;
    deps.make_source = [] { return platform::create_system_global_input_source(); };
    physical = platform::create_system_physical_key_state();
    deps.physical = physical.get();
    deps.windows = &windows;
    deps.tail = &release;
    deps.scheduler = &scheduler;
    deps.pool = &pool;
    deps.session = platform::detect_desktop_session();
    listener = std::make_unique<KeyListener>(std::move(deps));
    listener->set_push_to_talk_combo(ptt);
  }
  ~RealListener() { listener->stop_listener(); }
  Windows windows;
  WorkLatch release;
  ThreadScheduler scheduler{"test-timer"};
  ThreadPool pool{"test-pool", 2};
  std::unique_ptr<platform::PhysicalKeyState> physical;
  std::unique_ptr<KeyListener> listener;
};

class TriggersOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new Desktop(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(desktop_->x.ok()) << "Xvfb did not start"; }
  static int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return system_test::run_child(args);
  }
  static Desktop* desktop_;
};
Desktop* TriggersOnX::desktop_ = nullptr;

TEST_F(TriggersOnX, KeyboardChordStartsAndStopsPushToTalk) {
  RealListener r("Control+Shift");
  auto started = r.listener->start_keyboard_listener();
  ASSERT_TRUE(started.running()) << started.error;
  const auto status = r.listener->listener_status();
  EXPECT_EQ(status.state, "installed");
  EXPECT_NE(status.hook_thread_id, 0u);
  EXPECT_EQ(status.display_server, "x11");
  EXPECT_EQ(status.hotkey_backend, "xinput2");

  ASSERT_EQ(xdotool({"keydown", "Control_L", "Shift_R"}), 0);
  ASSERT_TRUE(r.windows.wait_count("push-to-talk-start", 1));
  // The watchdog reads the same keys physically held and leaves push-to-talk alone.
  EXPECT_TRUE(r.listener->push_to_talk_active());
  ASSERT_EQ(xdotool({"keyup", "Shift_R", "Control_L"}), 0);
  ASSERT_TRUE(r.windows.wait_count("push-to-talk-stop", 1));
  EXPECT_EQ(r.windows.count("push-to-talk-start"), 1);
  r.listener->wait_for_background_work();
}

TEST_F(TriggersOnX, ExtraMouseButtonStartsAndStopsPushToTalk) {
  RealListener r("Mouse4");
  ASSERT_TRUE(r.listener->start_keyboard_listener().running());
  ASSERT_EQ(xdotool({"mousedown", "8"}), 0);
  ASSERT_TRUE(r.windows.wait_count("push-to-talk-start", 1));
  ASSERT_EQ(xdotool({"mouseup", "8"}), 0);
  ASSERT_TRUE(r.windows.wait_count("push-to-talk-stop", 1));
  r.listener->wait_for_background_work();
}

// Our own paste (Control+V through XTest, inside an injection window) comes back through the raw event
// stream; a one-key Control chord must not fire on it, while a real Control press still does.
TEST_F(TriggersOnX, OurOwnPasteDoesNotTriggerAControlChord) {
  RealListener r("Control");
  ASSERT_TRUE(r.listener->start_keyboard_listener().running());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode v = XKeysymToKeycode(display, XK_v);
  {
    platform::InjectionWindow window(platform::injected_input_log(), SystemClock::instance());
    const auto now = std::chrono::steady_clock::now;
    auto& log = platform::injected_input_log();
    log.record("Control", true, now());
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    log.record("KeyV", true, now());
    XTestFakeKeyEvent(display, v, True, CurrentTime);
    log.record("KeyV", false, now());
    XTestFakeKeyEvent(display, v, False, CurrentTime);
    log.record("Control", false, now());
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
  // A key after the paste: once the worker has taken it, the paste's events have passed the source.
  const auto taken = r.listener->key_events_taken();
  ASSERT_EQ(xdotool({"key", "F12"}), 0);
  ASSERT_TRUE(r.listener->wait_for_key_events(taken + 2, 10s));
  EXPECT_EQ(r.listener->key_events_taken(), taken + 2);
  EXPECT_EQ(r.windows.count("push-to-talk-start"), 0);

  ASSERT_EQ(xdotool({"key", "Control_L"}), 0);
  ASSERT_TRUE(r.windows.wait_count("push-to-talk-stop", 1));
  EXPECT_EQ(r.windows.count("push-to-talk-start"), 1);
  r.listener->wait_for_background_work();
}

// A connection of the test's own, closed on every path.
struct XConnection {
  XConnection() : display(XOpenDisplay(nullptr)) {}
  ~XConnection() {
    if (display) XCloseDisplay(display);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  Display* display;
};

// Locks Num Lock or Caps Lock (or both) for its scope and unlocks them on every path, so a failed case
// never leaves the server's lock state to the next test.
class LockedModifiers {
 public:
  LockedModifiers(Display* display, unsigned mask) : display_(display), mask_(mask) {
    XkbLockModifiers(display_, XkbUseCoreKbd, mask_, mask_);
    XSync(display_, False);
  }
  ~LockedModifiers() {
    XkbLockModifiers(display_, XkbUseCoreKbd, mask_, 0);
    XSync(display_, False);
  }
  LockedModifiers(const LockedModifiers&) = delete;
  LockedModifiers& operator=(const LockedModifiers&) = delete;
  [[nodiscard]] bool in_effect() const {
    XkbStateRec state{};
    return XkbGetState(display_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & mask_) == mask_;
  }

 private:
  Display* display_;
  unsigned mask_;
};

struct RemoveOnExit {
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  std::filesystem::path path;
};

TEST_F(TriggersOnX, ActivateShortcutFiresOnTheGrabAndASecondGrabberIsRefused) {
  storage::config::Config config;
  config.hotkeys.activate = "Ctrl+Alt+K";
  const RemoveOnExit file{std::filesystem::temp_directory_path() /
                          ("zandrel-hotkey-" + std::to_string(getpid()) + ".json")};
  storage::ConfigState state(config, file.path);

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<bool> presses;
  auto wait_presses = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return presses.size() >= n; });
  };
  // Declared after what its handler touches, so it is unregistered first on every path.
  auto shortcuts = platform::create_system_global_shortcuts();
  auto registered = register_global_hotkey(state.snapshot().hotkeys.activate, *shortcuts, [&](bool pressed) {
    std::lock_guard lock(mutex);
    presses.push_back(pressed);
    cv.notify_all();
  });
  ASSERT_TRUE(registered) << registered.error().message;

  ASSERT_EQ(xdotool({"key", "ctrl+alt+k"}), 0);
  ASSERT_TRUE(wait_presses(2));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(presses, (std::vector<bool>{true, false}));
  }

  // With Num Lock or Caps Lock on, the server adds their modifier to the key event; the grab holds for
  // every such variant.
  struct Case {
    const char* what;
    unsigned mask;
  };
  const Case cases[] = {{"Num Lock", Mod2Mask}, {"Caps Lock", LockMask}, {"Num Lock and Caps Lock", Mod2Mask | LockMask}};
  XConnection x;
  ASSERT_NE(x.display, nullptr);
  std::size_t expected = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LockedModifiers locked(x.display, c.mask);
    ASSERT_TRUE(locked.in_effect());
    for (KeySym sym : {XK_Control_L, XK_Alt_L, XK_k})
      XTestFakeKeyEvent(x.display, XKeysymToKeycode(x.display, sym), True, CurrentTime);
    for (KeySym sym : {XK_k, XK_Alt_L, XK_Control_L})
      XTestFakeKeyEvent(x.display, XKeysymToKeycode(x.display, sym), False, CurrentTime);
    XSync(x.display, False);
    expected += 2;
    ASSERT_TRUE(wait_presses(expected));
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::vector<bool>(presses.end() - 2, presses.end()), (std::vector<bool>{true, false}));
  }

  auto other = platform::create_system_global_shortcuts();
  auto refused = register_global_hotkey(state.snapshot().hotkeys.activate, *other, [](bool) {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("already in use"), std::string::npos) << refused.error().message;

  shortcuts->unregister_all();
  EXPECT_TRUE(register_global_hotkey(state.snapshot().hotkeys.activate, *other, [](bool) {}));
}

TEST_F(TriggersOnX, WaylandSessionIsReportedAsFailed) {
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  RealListener r("Control+Shift");
  auto started = r.listener->start_keyboard_listener();
  setenv("XDG_SESSION_TYPE", "x11", 1);
  ASSERT_EQ(started.kind, ListenerStart::Failed);
  EXPECT_EQ(started.error, std::string(platform::kWaylandUnsupported));
  const auto status = r.listener->listener_status();
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.last_error, std::string(platform::kWaylandUnsupported));
  EXPECT_EQ(status.display_server, "wayland");
  EXPECT_FALSE(status.hotkey_supported);
  EXPECT_EQ(r.windows.count("ptt-hook-error"), 1);
}

// Figures, not assertions: from an XTest key-down sent to `push-to-talk-start` emitted.
TEST_F(TriggersOnX, KeyToPushToTalkStartLatency) {
  RealListener r("F9");
  ASSERT_TRUE(r.listener->start_keyboard_listener().running());
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const KeyCode f9 = XKeysymToKeycode(display, XK_F9);
  std::vector<double> micros;
  for (int i = 0; i < 200; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    XTestFakeKeyEvent(display, f9, True, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(r.windows.wait_count("push-to-talk-start", i + 1));
    micros.push_back(std::chrono::duration<double, std::micro>(r.windows.last("push-to-talk-start") - sent).count());
    XTestFakeKeyEvent(display, f9, False, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(r.windows.wait_count("push-to-talk-stop", i + 1));
  }
  XCloseDisplay(display);
  r.listener->wait_for_background_work();
  std::sort(micros.begin(), micros.end());
  std::printf("key event -> push-to-talk-start over %zu presses: p50 %.0f us, p99 %.0f us, max %.0f us\n",
              micros.size(), micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
  RecordProperty("p99_us", static_cast<int>(micros[micros.size() * 99 / 100]));
}

}  // namespace
}  // namespace zandrel::triggers
