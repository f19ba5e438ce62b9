// The real application's tray with a StatusNotifier host on its private session bus: started at login
// (`--autostart`) the dashboard stays hidden; a host that appears afterwards gets the application's
// icon, and its left click (Activate) brings the dashboard up; the menu's "Quit Zandrel", triggered
// over dbusmenu, ends the application with exit code 0 and takes the icon away once. A session whose
// display ends under it leaves its tray image folder behind; the next start removes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_harness.hpp"
#include "process_io.hpp"
#include "pulse_harness.hpp"
#include "session_bus.hpp"

namespace zandrel::system_test {
namespace {

using namespace std::chrono_literals;

// The width of a window, 0 when it cannot be read.
int width_of(const std::string& id) {
  const std::string info = capture("xwininfo -id " + id);
  const auto at = info.find("Width: ");
  return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 7);
}

// The visible top-level windows titled "Zandrel" that are not the pill: not kept above, and wider
// than the pill ever is (while the pill is hidden and shown again to come back on top, the window
// manager may show it a moment before it has taken its keep-above state again).
std::vector<std::string> shown_dashboards() {
  std::vector<std::string> found;
  std::istringstream ids(capture("xdotool search --onlyvisible --name '^Zandrel$'"));
  std::string id;
  while (ids >> id)
    if (capture("xprop -id " + id + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos &&
        width_of(id) > 400)
      found.push_back(id);
  return found;
}

// What the window manager and the X server say of each window, for a failure's message.
std::string describe(const std::vector<std::string>& windows) {
  std::string out;
  for (const auto& id : windows)
    out += "\n" + id + ":\n" + capture("xprop -id " + id + " WM_CLASS _NET_WM_STATE _NET_WM_WINDOW_TYPE WM_STATE") +
           capture("xwininfo -id " + id + " | grep -E 'Absolute|Width|Height|Map State'");
  return out + "\n";
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(TrayAppSystem, AHostsLeftClickShowsTheDashboardAndItsMenuQuits) {
  // The sound server first: it points every XDG folder at scratch folders of its own.
  PulseServer pulse(ZN_SOURCE_DIR "/tests/system/pulse.pa");
  ASSERT_TRUE(pulse.ok());
  XDesktop desktop;
  ASSERT_TRUE(desktop.ok());
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  setenv("HOME", pulse.data_dir().c_str(), 1);
  setenv("ZANDREL_LOG", "info,zandrel::commands=debug", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("SENTRY_DSN");

  const std::string log = (desktop.dir() / "zandrel.log").string();
  pid_t app = spawn_child({ZN_APP_BINARY, "--autostart"}, -1, log, true);
  ASSERT_GT(app, 0);
  const auto text = [&] { return slurp(log).value_or(""); };
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string t = text();
        return t.find("System tray setup complete") != std::string::npos &&
               t.find("Command get_window_label from dashboard answered ok") != std::string::npos;
      },
      90s, 50ms))
      << text();
  const auto at_start = shown_dashboards();
  EXPECT_TRUE(at_start.empty()) << "the dashboard showed at an autostart:" << describe(at_start) << text();

  // The host comes up: a left click, then (once the dashboard has been seen) "Quit Zandrel".
  const std::string seen = (desktop.dir() / "host.txt").string();
  const std::string go_on = (desktop.dir() / "go-on").string();
  const pid_t host =
      spawn_child({"/usr/bin/python3", ZN_STATUS_NOTIFIER_HOST, seen, "activate", "wait-for:" + go_on, "Quit Zandrel"});
  const auto saw = [&](const std::string& line) { return slurp(seen).value_or("").find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(wait_until([&] { return saw("activated"); }, 30s, 50ms)) << slurp(seen).value_or("") << text();
  EXPECT_TRUE(saw("menu Open Dashboard|Quit Zandrel")) << slurp(seen).value_or("");
  EXPECT_TRUE(wait_until([&] { return shown_dashboards().size() == 1; }, 20s, 50ms)) << text();
  EXPECT_EQ(count(text(), "Tray icon: left-click \u2192 opening dashboard"), 1U) << text();
  capture("import -window root " + ::testing::TempDir() + "tray_app_system_test.png");

  std::ofstream(go_on).put('\n');
  const auto code = wait_exit(app, 30s);
  if (!code) {
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
  }
  ASSERT_TRUE(code.has_value()) << "the application did not end\n" << text();
  EXPECT_EQ(*code, 0) << text();
  EXPECT_TRUE(saw("clicked Quit Zandrel")) << slurp(seen).value_or("");
  EXPECT_EQ(count(text(), "Tray menu: Quit clicked"), 1U) << text();
  EXPECT_EQ(count(text(), "Tray icon removed"), 1U) << text();
  EXPECT_NE(text().find("Exit requested by tray quit action; allowing process shutdown"), std::string::npos) << text();
  end_child(host);
}

// The tray image folders in a runtime folder, by name.
std::vector<std::string> tray_folders(const std::string& runtime) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runtime, ec))
    if (entry.path().filename().string().starts_with("zandrel-tray-")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TrayAppSystem, AStartRemovesTheTrayFolderThatASessionWhoseDisplayEndedLeft) {
  PulseServer pulse(ZN_SOURCE_DIR "/tests/system/pulse.pa");
  ASSERT_TRUE(pulse.ok());
  std::optional<XDesktop> desktop(std::in_place);
  ASSERT_TRUE(desktop->ok());
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  setenv("HOME", pulse.data_dir().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  unsetenv("SENTRY_DSN");
  const std::string runtime = pulse.runtime_dir();

  // Each start in a process group of its own, so whatever it left running is ended with it.
  const auto start = [&](const std::string& log) {
    return spawn_child({ZN_APP_BINARY, "--autostart"}, -1, log, true, true);
  };
  const auto end_group = [](pid_t app) {
    kill(-app, SIGKILL);
    waitpid(app, nullptr, 0);
  };
  const auto tray_ready = [](const std::string& log) {
    return wait_until([&] { return slurp(log).value_or("").find("System tray setup complete") != std::string::npos; },
                      90s, 50ms);
  };

  const std::string first_log = pulse.data_dir() + "/first.log";
  const pid_t first = start(first_log);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(tray_ready(first_log)) << slurp(first_log).value_or("");
  const auto left = tray_folders(runtime);
  ASSERT_EQ(left.size(), 1U) << slurp(first_log).value_or("");

  // The X session ends: the display goes, and the application with it, taking nothing down.
  desktop.reset();
  const auto code = wait_exit(first, 30s);
  end_group(first);
  ASSERT_TRUE(code.has_value()) << "the application outlived its display\n" << slurp(first_log).value_or("");
  ASSERT_EQ(tray_folders(runtime), left) << "the ended session took its folder down itself: nothing to remove";

  desktop.emplace();
  ASSERT_TRUE(desktop->ok());
  const std::string second_log = pulse.data_dir() + "/second.log";
  const pid_t second = start(second_log);
  ASSERT_GT(second, 0);
  const bool ready = tray_ready(second_log);
  const auto now = tray_folders(runtime);
  const std::string text = slurp(second_log).value_or("");
  end_group(second);
  ASSERT_TRUE(ready) << text;
  ASSERT_EQ(now.size(), 1U) << text;
  EXPECT_NE(now, left) << "the ended session's folder is still there";
  EXPECT_NE(text.find("Removed 1 tray icon image folder(s) of ended sessions"), std::string::npos) << text;
}

}  // namespace
}  // namespace zandrel::system_test
