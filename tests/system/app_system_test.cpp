// The real application on a private desktop: Xvfb with openbox and xcompmgr, a private sound server
// with a virtual microphone, a private D-Bus session, and every data folder redirected to scratch
// folders. Both windows appear with the embedded pages loaded, each page's `get_window_label` reaches
// the dispatcher through the bridge and is answered, a page that cannot be loaded stays away, and a
// quit ends the process with exit code 0.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_harness.hpp"
#include "process_io.hpp"
#include "pulse_harness.hpp"

// Last: Xlib defines macros (None, Bool) that clash with GoogleTest.
#include <X11/Xlib.h>

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// The exit status of `pid` once it has ended within `limit`; none when it still runs.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> code;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit, 20ms);
  return code;
}

// Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
bool request_close(const std::string& id) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = std::stoul(id);
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e) != 0;
  XCloseDisplay(d);
  return sent;
}

// A private session bus; its address is put into the environment.
class SessionBus {
 public:
  SessionBus() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn_child({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, fds[1]);
    close(fds[1]);
    std::string address;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      address += c;
    }
    close(fds[0]);
    if (address.empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ok_ = true;
  }
  ~SessionBus() {
    end_child(pid_);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

TEST(AppSystem, BothWindowsTalkToTheCoreAndQuitEndsWithZero) {
  // The sound server first: it points every XDG folder at scratch folders of its own.
  PulseServer pulse(ZN_SOURCE_DIR "/tests/system/pulse.pa");
  ASSERT_TRUE(pulse.ok());
  XDesktop desktop;
  ASSERT_TRUE(desktop.ok());
  desktop.start({"xcompmgr"});
  ASSERT_TRUE(wait_until([] { return capture("xprop -root _NET_SUPPORTED").find("_NET") != std::string::npos; }, 10s));
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  setenv("HOME", pulse.data_dir().c_str(), 1);
  setenv("ZANDREL_LOG", "info,zandrel::commands=debug", 1);
  unsetenv("SENTRY_DSN");

  const std::string log = (desktop.dir() / "zandrel.log").string();
  const pid_t app = spawn_child({ZN_APP_BINARY}, -1, log, true);
  ASSERT_GT(app, 0);
  const auto text = [&] { return slurp(log).value_or(""); };

  // Each page asked the core for its window label through the bridge, and the dispatcher answered.
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string t = text();
        return t.find("Command get_window_label from main answered ok") != std::string::npos &&
               t.find("Command get_window_label from dashboard answered ok") != std::string::npos;
      },
      90s, 50ms))
      << text();
  EXPECT_NE(text().find("Zandrel desktop app initialized successfully"), std::string::npos) << text();
  // Setup opened the private server's virtual microphone.
  EXPECT_NE(text().find("Audio capture initialized successfully"), std::string::npos) << text();

  // Two visible windows titled "Zandrel": the pill (kept above, undecorated, not focusable) and the
  // dashboard.
  std::string ids;
  ASSERT_TRUE(wait_until(
      [&] {
        ids = capture("xdotool search --onlyvisible --name '^Zandrel$'");
        return std::count(ids.begin(), ids.end(), '\n') == 2;
      },
      20s, 50ms))
      << ids << text();
  std::istringstream id_lines(ids);
  std::string pill, dashboard, id;
  while (id_lines >> id) {
    const std::string state = capture("xprop -id " + id + " _NET_WM_STATE");
    (state.find("_NET_WM_STATE_ABOVE") != std::string::npos ? pill : dashboard) = id;
  }
  EXPECT_FALSE(pill.empty()) << ids;
  EXPECT_FALSE(dashboard.empty()) << ids;
  if (!pill.empty()) {
    const std::string props = capture("xprop -id " + pill + " WM_HINTS _MOTIF_WM_HINTS");
    EXPECT_NE(props.find("accepts input or input focus: False"), std::string::npos) << props;
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << props;
  }
  // The application runs on its own data folders, never the user's.
  EXPECT_TRUE(std::filesystem::exists(pulse.data_dir() + "/zandrel/config.json"));

  const std::string shots = ::testing::TempDir();
  capture("import -window root " + shots + "app_system_test.png");
  if (!dashboard.empty()) capture("import -window " + dashboard + " " + shots + "app_system_test_dashboard.png");

  // Closing the dashboard only hides it: the process keeps running.
  if (!dashboard.empty()) {
    ASSERT_TRUE(request_close(dashboard));
    EXPECT_TRUE(wait_until([&] { return capture("xdotool search --onlyvisible --name '^Zandrel$'").find(dashboard) ==
                                        std::string::npos; },
                           10s, 50ms));
    EXPECT_FALSE(wait_exit(app, 500ms).has_value()) << "closing a window ended the process\n" << text();
  }

  // A quit from the session (SIGTERM) goes through the quit routine: the process ends with 0.
  kill(app, SIGTERM);
  const auto code = wait_exit(app, 30s);
  if (!code) {
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
  }
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << text();
  EXPECT_EQ(*code, 0) << text();
  EXPECT_NE(text().find("Exit requested by tray quit action; allowing process shutdown"), std::string::npos) << text();
}

}  // namespace
}  // namespace zandrel::system_test
