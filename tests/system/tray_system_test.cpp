// The tray icon in a real system tray: on a private Xvfb display with openbox, a private session bus
// (with no StatusNotifier host on it, so the indicator falls back to an XEmbed icon) and `trayer` as
// the tray, the icon of tray_probe is embedded in trayer's panel; clicking it opens our menu, whose
// "Open Dashboard" reaches the application; "Quit Zandrel" ends the program with status 0 and takes
// the icon out of the tray. With a StatusNotifier host on the bus (status_notifier_host.py), the icon
// registers there instead, with our image and menu, and the menu's items work the same way.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "process_io.hpp"
#include "session_bus.hpp"
#include "x_harness.hpp"

namespace zandrel::system_test {
namespace {

struct Size {
  int width = 0;
  int height = 0;
};

Size size_of(const std::string& window) {
  const std::string info = capture("xwininfo -id " + window);
  Size s;
  if (auto at = info.find("Width: "); at != std::string::npos) s.width = std::stoi(info.substr(at + 7));
  if (auto at = info.find("Height: "); at != std::string::npos) s.height = std::stoi(info.substr(at + 8));
  return s;
}

// The first window id listed by `command` (one decimal id per line), or empty.
std::string first_window(const std::string& command) {
  std::istringstream lines(capture(command));
  std::string id;
  lines >> id;
  return id;
}

// The icon window embedded in trayer's panel: the one whose class is our tray id.
std::string embedded_icon(const std::string& panel) {
  std::istringstream lines(capture("xwininfo -tree -id " + panel));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("\"zandrel-main-tray\"") == std::string::npos) continue;
    const auto at = line.find("0x");
    if (at != std::string::npos) return line.substr(at, line.find(' ', at) - at);
  }
  return {};
}

// Our menu, once it is shown: the visible window of the probe's class.
std::string shown_menu() { return first_window("xdotool search --onlyvisible --class tray_probe"); }

// Clicks `button` at the given fraction of `window`'s height, in its middle.
void click(const std::string& window, int button, double y_fraction) {
  const Size s = size_of(window);
  capture("xdotool mousemove --window " + window + " " + std::to_string(s.width / 2) + " " +
          std::to_string(static_cast<int>(s.height * y_fraction)) + " click " + std::to_string(button));
}

TEST(TraySystem, IconEmbedsInTrayerAndItsMenuReachesTheApplication) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // GTK's accessibility bridge would start its own bus services on ours; the tests need none.
  setenv("NO_AT_BRIDGE", "1", 1);
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  const pid_t trayer = spawn_child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                    "200", "--heighttype", "pixel", "--height", "32"});
  std::string panel;
  ASSERT_TRUE(wait_for([&] { return !(panel = first_window("xdotool search --name '^panel$'")).empty(); },
                       std::chrono::seconds(20)));

  const std::string report = testing::TempDir() + "tray_probe_report.txt";
  std::remove(report.c_str());
  pid_t probe = spawn_child({ZN_TRAY_PROBE, report});
  const auto has = [&](const std::string& line) { return read_all(report).find(line + "\n") != std::string::npos; };

  std::string icon;
  ASSERT_TRUE(wait_for([&] { return !(icon = embedded_icon(panel)).empty(); }, std::chrono::seconds(30)))
      << read_all(report) << capture("xwininfo -root -tree");
  // The icon can embed before the probe has written its setup line.
  EXPECT_TRUE(wait_for([&] { return has("setup ok"); }, std::chrono::seconds(10))) << read_all(report);
  // It shows our built-in image (blue on the tray's grey), not an empty or missing-icon square.
  const std::string shot = testing::TempDir() + "tray_system_test_icon.png";
  EXPECT_TRUE(wait_for(
      [&] {
        capture("import -window " + icon + " " + shot);
        const std::string blue = capture("convert " + shot + " -format '%[fx:mean.b-mean.r]' info:");
        return !blue.empty() && std::stod(blue) > 0.15;
      },
      std::chrono::seconds(10)))
      << capture("convert " + shot + " -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:");

  // A left click opens the menu (and nothing else); its first item opens the dashboard.
  std::string menu;
  ASSERT_TRUE(wait_for(
      [&] {
        if (shown_menu().empty()) click(icon, 1, 0.5);
        return !(menu = shown_menu()).empty();
      },
      std::chrono::seconds(20)));
  EXPECT_FALSE(has("show_dashboard")) << "the click itself opened the dashboard";
  capture("import -window root " + testing::TempDir() + "tray_system_test_menu.png");
  click(menu, 1, 0.28);
  EXPECT_TRUE(wait_for([&] { return has("show_dashboard"); }, std::chrono::seconds(10))) << read_all(report);
  EXPECT_TRUE(wait_for([&] { return shown_menu().empty(); }, std::chrono::seconds(10)));

  // A right click opens it as well; "Quit Zandrel" ends the program cleanly and takes the icon away.
  ASSERT_TRUE(wait_for(
      [&] {
        if (shown_menu().empty()) click(icon, 3, 0.5);
        return !(menu = shown_menu()).empty();
      },
      std::chrono::seconds(20)));
  click(menu, 1, 0.72);
  int status = -1;
  const bool ended = wait_for(
      [&] {
        if (waitpid(probe, &status, WNOHANG) != probe) return false;
        probe = -1;
        return true;
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(ended) << read_all(report);
  EXPECT_TRUE(has("quit"));
  if (ended) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_TRUE(wait_for([&] { return embedded_icon(panel).empty(); }, std::chrono::seconds(10)));

  end_child(probe);
  end_child(trayer);
}

TEST(TraySystem, RegistersWithAStatusNotifierHostWithItsImageAndMenu) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // GTK's accessibility bridge would start its own bus services on ours; the tests need none.
  setenv("NO_AT_BRIDGE", "1", 1);
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  // The image goes to the user's runtime folder; this test's own stands in for it.
  const std::string runtime = testing::TempDir() + "tray-runtime";
  std::filesystem::remove_all(runtime);
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const char* old_runtime = getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime != nullptr ? old_runtime : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  const std::string seen = testing::TempDir() + "status_notifier_host.txt";
  const std::string report = testing::TempDir() + "tray_probe_sni_report.txt";
  std::remove(seen.c_str());
  std::remove(report.c_str());
  const pid_t host =
      spawn_child({"/usr/bin/python3", ZN_STATUS_NOTIFIER_HOST, seen, "Open Dashboard", "Quit Zandrel"});
  const auto saw = [&](const std::string& line) { return read_all(seen).find(line + "\n") != std::string::npos; };
  ASSERT_TRUE(wait_for([&] { return saw("ready"); }, std::chrono::seconds(20))) << read_all(seen);

  pid_t probe = spawn_child({ZN_TRAY_PROBE, report});
  int status = -1;
  const bool ended = wait_for(
      [&] {
        if (waitpid(probe, &status, WNOHANG) != probe) return false;
        probe = -1;
        return true;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(ended) << read_all(seen) << read_all(report);
  if (ended) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string host_lines = read_all(seen);
  EXPECT_TRUE(saw("item zandrel-main-tray Active")) << host_lines;
  EXPECT_TRUE(saw("menu Open Dashboard|Quit Zandrel")) << host_lines;
  EXPECT_EQ(read_all(report), "setup ok\nshow_dashboard\nquit\n");

  // The icon was our image in a private folder of the runtime folder, gone again after the exit.
  const auto at = host_lines.find("icon " + runtime + "/zandrel-tray-");
  ASSERT_NE(at, std::string::npos) << host_lines;
  const std::string line = host_lines.substr(at, host_lines.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with("/zandrel-tray.png exists")) << line;
  const std::string image = line.substr(5, line.rfind(' ') - 5);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(image).parent_path())) << image;

  end_child(probe);
  end_child(host);
  if (old_runtime != nullptr)
    setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace zandrel::system_test
