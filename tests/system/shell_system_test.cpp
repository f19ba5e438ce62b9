// The desktop shell's two windows under a private Xvfb display with openbox and xcompmgr: both appear
// with the embedded UI loaded under our content-security policy (the dashboard's once the pill's has
// committed), the pages reach the core through the
// bridge from each window, the pill is undecorated, above, transparent, takes the size its page asks
// for and leaves the focus where it was, and closing the dashboard hides it and shows the one-time
// close-to-tray notice.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "process_io.hpp"
#include "x_harness.hpp"

// Last: Xlib defines macros (None, Bool) that clash with GoogleTest.
#include <X11/Xlib.h>

namespace zandrel::system_test {
namespace {

bool composited() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const bool owned = XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != 0;
  XCloseDisplay(d);
  return owned;
}

unsigned long active_window() {
  const std::string line = capture("xprop -root -notype _NET_ACTIVE_WINDOW");
  const auto at = line.find("0x");
  return at == std::string::npos ? 0 : std::stoul(line.substr(at), nullptr, 16);
}

// The size the pill page last asked for and got: the arguments of the last successful
// resize_widget_to_content from `main`, in physical pixels at scale 1.
std::optional<std::pair<long, long>> last_requested_size(const std::string& report) {
  static const std::regex invoke(R"re(^invoke main resize_widget_to_content .*"width":([0-9.]+).*"height":([0-9.]+))re");
  std::optional<std::pair<long, long>> pending, granted;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, invoke))
      pending = std::pair{std::lround(std::stod(m[1])), std::lround(std::stod(m[2]))};
    else if (line.rfind("answer main resize_widget_to_content ok", 0) == 0)
      granted = pending;
  }
  return granted;
}

// Asks the window manager to close `window`, as a title bar's close button does.
void request_close(unsigned long window) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

TEST(ShellSystem, WindowsPagesAndBridge) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  const pid_t compositor = spawn_child({"xcompmgr"});
  ASSERT_TRUE(wait_for(composited, std::chrono::seconds(10)));

  const std::string report = testing::TempDir() + "shell_probe_report.txt";
  const std::string config = testing::TempDir() + "shell_probe_config.json";
  std::remove(report.c_str());
  std::remove(config.c_str());
  const pid_t probe = spawn_child({ZN_SHELL_PROBE, report, config});
  const auto has = [&](const std::string& line) { return read_all(report).find(line + "\n") != std::string::npos; };

  // Both pages ran their scripts from the embedded assets and asked the core for their window label.
  EXPECT_TRUE(wait_for([&] { return has("invoke main get_window_label {}") && has("invoke dashboard get_window_label {}"); },
                       std::chrono::seconds(60)))
      << read_all(report);
  // The policy came with the page: an inline script the page did not ship does not run.
  EXPECT_TRUE(wait_for([&] { return has("inline-script main blocked") && has("inline-script dashboard blocked"); },
                       std::chrono::seconds(30)))
      << read_all(report);

  // The pages reach the core, yet the bridge's message handler is not in the pages' script world, so
  // nothing a frame runs can post to it.
  EXPECT_TRUE(wait_for([&] { return has("bridge-handler main hidden") && has("bridge-handler dashboard hidden"); },
                       std::chrono::seconds(30)))
      << read_all(report);

  // Everything the pages load is admitted by the policy (fonts are files of our origin), and the
  // scrollbars take the room the pages reserve for them.
  for (const std::string window : {"main", "dashboard"}) {
    const std::string reported = "policy-violations " + window + " ";
    EXPECT_TRUE(wait_for([&] { return read_all(report).find(reported) != std::string::npos; },
                         std::chrono::seconds(30)))
        << read_all(report);
    EXPECT_TRUE(has("policy-violations " + window + " none")) << read_all(report);
    EXPECT_TRUE(has("scrollbar-gutter " + window + " reserved")) << read_all(report);
  }

  // Two visible windows titled "Zandrel": the pill shows within the start-up fallback.
  std::string ids;
  ASSERT_TRUE(wait_for(
      [&] {
        ids = capture("xdotool search --onlyvisible --name '^Zandrel$'");
        return std::count(ids.begin(), ids.end(), '\n') == 2;
      },
      std::chrono::seconds(20)))
      << ids;
  std::istringstream id_lines(ids);
  std::string pill, dashboard, id;
  while (id_lines >> id) {
    const std::string state = capture("xprop -id " + id + " _NET_WM_STATE");
    (state.find("_NET_WM_STATE_ABOVE") != std::string::npos ? pill : dashboard) = id;
  }
  ASSERT_FALSE(pill.empty()) << "no window is kept above";
  ASSERT_FALSE(dashboard.empty()) << "both windows are kept above";

  // The window manager rewrites the state when the page shows the pill again after the start-up
  // fallback showed it: read the properties once the state has settled.
  std::string pill_props;
  EXPECT_TRUE(wait_for(
      [&] {
        pill_props = capture("xprop -id " + pill + " _NET_WM_STATE _MOTIF_WM_HINTS WM_HINTS");
        return pill_props.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               pill_props.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << pill_props;
  EXPECT_NE(pill_props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << pill_props;
  EXPECT_NE(pill_props.find("accepts input or input focus: False"), std::string::npos) << pill_props;
  std::string pill_info = capture("xwininfo -id " + pill);
  EXPECT_NE(pill_info.find("Depth: 32"), std::string::npos) << "the pill is not transparent";

  // The pill takes the size its page asks for, larger than its start size, instead of clipping it.
  std::optional<std::pair<long, long>> requested;
  EXPECT_TRUE(wait_for(
      [&] {
        requested = last_requested_size(read_all(report));
        pill_info = capture("xwininfo -id " + pill);
        return requested &&
               pill_info.find("Width: " + std::to_string(requested->first) + "\n") != std::string::npos &&
               pill_info.find("Height: " + std::to_string(requested->second) + "\n") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << (requested ? std::to_string(requested->first) + "x" + std::to_string(requested->second) : "no request")
      << "\n" << pill_info;
  if (requested) {
    EXPECT_TRUE(requested->first > 220 || requested->second > 50) << "the page asked for its start size";
  }

  const std::string dash_props = capture("xprop -id " + dashboard + " _NET_WM_STATE _MOTIF_WM_HINTS");
  EXPECT_NE(dash_props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << dash_props;
  EXPECT_EQ(dash_props.find("SKIP_TASKBAR"), std::string::npos) << dash_props;

  // The text window keeps the focus although the pill has been shown since.
  const std::string report_text = read_all(report);
  const auto at = report_text.find("text-window ");
  ASSERT_NE(at, std::string::npos);
  const unsigned long text_window = std::stoul(report_text.substr(at + 12));
  EXPECT_TRUE(wait_for([&] { return active_window() == text_window; }, std::chrono::seconds(5)))
      << "active window " << active_window() << ", text window " << text_window;

  capture("import -window root " + testing::TempDir() + "shell_system_test.png");

  // A view whose web process ended counts as not running, and the shell makes it again by itself;
  // rebuilding it puts a fresh view in the same window, still shown, whose page loads and reaches the
  // core again. A label with no window is refused.
  const auto label_asks = [&] {
    const std::string text = read_all(report);
    std::size_t n = 0;
    for (auto found = text.find("invoke dashboard get_window_label {}\n"); found != std::string::npos;
         found = text.find("invoke dashboard get_window_label {}\n", found + 1))
      ++n;
    return n;
  };
  const std::size_t asks_before = label_asks();
  kill(probe, SIGUSR1);
  EXPECT_TRUE(wait_for([&] { return has("rebuild dashboard ok"); }, std::chrono::seconds(20))) << read_all(report);
  EXPECT_TRUE(has("view-running dashboard no")) << read_all(report);
  EXPECT_TRUE(has("view-rebuilt dashboard by the shell")) << read_all(report);
  EXPECT_TRUE(has("rebuild nowhere not-found")) << read_all(report);
  EXPECT_TRUE(wait_for([&] { return label_asks() > asks_before; }, std::chrono::seconds(60))) << read_all(report);
  const std::string rebuilt_info = capture("xwininfo -id " + dashboard);
  EXPECT_NE(rebuilt_info.find("IsViewable"), std::string::npos) << rebuilt_info;

  // Closing the dashboard hides it without destroying it, stores the notice flag and shows the notice
  // once; dismissing the notice leaves the program running.
  request_close(std::stoul(dashboard));
  EXPECT_TRUE(wait_for([&] { return capture("xwininfo -id " + dashboard).find("IsUnMapped") != std::string::npos; },
                       std::chrono::seconds(10)))
      << capture("xwininfo -id " + dashboard);
  std::string notice;
  EXPECT_TRUE(wait_for(
      [&] {
        notice = capture("xdotool search --onlyvisible --name '^Zandrel is still running$'");
        return !notice.empty();
      },
      std::chrono::seconds(10)));
  EXPECT_NE(read_all(config).find("\"dashboard_close_notice_shown\": true"), std::string::npos) << read_all(config);
  capture("import -window root " + testing::TempDir() + "shell_system_test_notice.png");
  if (!notice.empty()) {
    capture("xdotool windowactivate --sync " + notice.substr(0, notice.find('\n')) + " key Escape");
    EXPECT_TRUE(wait_for([&] { return capture("xdotool search --onlyvisible --name '^Zandrel is still running$'").empty(); },
                         std::chrono::seconds(10)));
  }
  EXPECT_EQ(read_all(report).find("quit\n"), std::string::npos);
  EXPECT_EQ(waitpid(probe, nullptr, WNOHANG), 0) << "the probe ended";
  end_child(probe);
  end_child(compositor);
}

}  // namespace
}  // namespace zandrel::system_test
