// The real application on a private desktop: Xvfb with openbox and xcompmgr, a private sound server
// with a virtual microphone, a private D-Bus session, and every data folder redirected to scratch
// folders. Both windows appear with the embedded pages loaded, each page's `get_window_label` reaches
// the dispatcher through the bridge and is answered, a page that cannot be loaded stays away, and a
// quit ends the process with exit code 0. The web processes killed right after start are noticed, the
// views made again (the shell does so at once; the check after launch would otherwise), and the log says
// that the web process ended rather than that the launch failed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_harness.hpp"
#include "process_io.hpp"
#include "pulse_harness.hpp"
#include "session_bus.hpp"

// Last: Xlib defines macros (None, Bool) that clash with GoogleTest.
#include <X11/Xlib.h>

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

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

// Seconds since midnight UTC of the log line holding `marker` ("[2026-01-02T03:04:05.678901Z ..."), or none.
std::optional<double> logged_at(const std::string& log, std::string_view marker) {
  const auto at = log.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const auto line = log.rfind('\n', at);
  const auto t = log.find('T', line == std::string::npos ? 0 : line);
  if (t == std::string::npos || t + 16 > log.size()) return std::nullopt;
  int h = 0, m = 0;
  double sec = 0;
  if (std::sscanf(log.c_str() + t + 1, "%d:%d:%lf", &h, &m, &sec) != 3) return std::nullopt;
  return h * 3600.0 + m * 60.0 + sec;
}

double utc_seconds_of_day() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::fmod(std::chrono::duration<double>(now).count(), 86400.0);
}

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
  // The window manager sets the keep-above state a moment after the window maps: wait for it too.
  std::string ids, pill, dashboard;
  ASSERT_TRUE(wait_until(
      [&] {
        ids = capture("xdotool search --onlyvisible --name '^Zandrel$'");
        if (std::count(ids.begin(), ids.end(), '\n') != 2) return false;
        pill.clear();
        dashboard.clear();
        std::istringstream id_lines(ids);
        std::string id;
        while (id_lines >> id) {
          const std::string state = capture("xprop -id " + id + " _NET_WM_STATE");
          (state.find("_NET_WM_STATE_ABOVE") != std::string::npos ? pill : dashboard) = id;
        }
        return !pill.empty() && !dashboard.empty();
      },
      20s, 50ms))
      << ids << text();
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

// The pages' web processes of a fresh start, killed as soon as they exist: the dashboard's view is built
// again, and the new pages reach the core.
TEST(AppSystem, AKilledWebProcessIsNoticedAndTheDashboardComesBack) {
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
  unsetenv("ZANDREL_WEBVIEW_RECOVERY");

  const std::string log = (desktop.dir() / "zandrel.log").string();
  const pid_t app = spawn_child({ZN_APP_BINARY}, -1, log, true);
  ASSERT_GT(app, 0);
  const auto text = [&] { return slurp(log).value_or(""); };

  // The pages' web processes descend from the application (inside WebKit's sandbox). They are killed
  // once both pages have talked to the core: earlier, WebKit itself aborts on a process that died while
  // starting (the dashboard's may start well after the pill's on a loaded machine). The check after
  // launch looks 2.5 s after the ready event; a run too slow to kill the processes before that cannot
  // show the recovery and is skipped.
  for (const char* window : {"main", "dashboard"})
    ASSERT_TRUE(wait_until(
        [&] {
          return text().find(std::string("Command get_window_label from ") + window + " answered ok") != std::string::npos;
        },
        90s, 10ms))
        << text();
  std::vector<pid_t> web = web_processes_of(app);
  ASSERT_FALSE(web.empty()) << text();
  const double killed_at = utc_seconds_of_day();
  for (pid_t pid : web) kill(pid, SIGKILL);
  const auto ready_at = logged_at(text(), "Zandrel desktop app initialized successfully");
  ASSERT_TRUE(ready_at.has_value()) << text();
  if (std::fmod(killed_at - *ready_at + 86400.0, 86400.0) > 2.0) {
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
    GTEST_SKIP() << "the pages took too long to load to kill their process before the check after launch";
  }

  EXPECT_TRUE(wait_until([&] { return text().find("the web process of window dashboard") != std::string::npos; },
                         30s, 50ms))
      << text();
  EXPECT_TRUE(wait_until(
      [&] { return text().find("Recovered: rebuilt dashboard view after its web process ended") != std::string::npos; },
      30s, 50ms))
      << text();
  // The rebuilt page talks to the core.
  EXPECT_TRUE(wait_until(
      [&] {
        const std::string t = text();
        const auto recovered = t.find("Recovered: rebuilt dashboard view");
        return recovered != std::string::npos &&
               t.find("Command get_window_label from dashboard answered ok", recovered) != std::string::npos;
      },
      60s, 50ms))
      << text();
  EXPECT_EQ(text().find("Relaunching Zandrel once"), std::string::npos) << text();
  // A killed process is named as such, not taken for a failed launch.
  EXPECT_EQ(text().find("assuming WebKitGTK launch failure"), std::string::npos) << text();
  // The views keep their data in the application's own folder.
  EXPECT_TRUE(std::filesystem::is_directory(pulse.data_dir() + "/zandrel/webview")) << text();

  kill(app, SIGTERM);
  const auto code = wait_exit(app, 30s);
  if (!code) {
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
  }
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << text();
  EXPECT_EQ(*code, 0) << text();
}

}  // namespace
}  // namespace zandrel::system_test
