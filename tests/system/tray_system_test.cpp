// The tray icon in a real system tray: on a private Xvfb display with openbox, a private session bus
// (with no StatusNotifier host on it, so the icon is an XEmbed one) and `trayer` as the tray, the icon
// of tray_probe is embedded in trayer's panel; a left click on it opens the dashboard, a right click
// opens our menu, whose "Open Dashboard" reaches the application; "Quit Zandrel" ends the program with
// status 0 and takes the icon out of the tray. With a StatusNotifier host on the bus
// (status_notifier_host.py), the icon registers there instead, with our image and menu: the host's
// Activate (a left click) opens the dashboard, a middle click does nothing, and the menu's items work
// over dbusmenu. A host that starts later takes the icon over from trayer, and gives it back when it
// goes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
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

constexpr std::string_view kLeftClick = "Tray icon: left-click \u2192 opening dashboard\nshow_dashboard\n";
constexpr std::string_view kMenuOpen = "Tray menu: Open Dashboard clicked\nshow_dashboard\n";
constexpr std::string_view kMenuQuit = "Tray menu: Quit clicked\nquit\n";

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Left-clicks `icon` until the probe's report holds `clicks` left clicks (the first click can land
// before the freshly embedded icon takes input); false when none came within the bound.
bool left_click_until(const std::string& icon, const std::string& report, std::size_t clicks) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (count(read_all(report), kLeftClick) >= clicks) return true;
    click(icon, 1, 0.5);
    if (wait_for([&] { return count(read_all(report), kLeftClick) >= clicks; }, std::chrono::seconds(2))) return true;
  }
  return false;
}

// Waits for the probe to end; its exit status, or none.
std::optional<int> wait_end(pid_t& probe, std::chrono::seconds limit) {
  int status = -1;
  const bool ended = wait_for(
      [&] {
        if (waitpid(probe, &status, WNOHANG) != probe) return false;
        probe = -1;
        return true;
      },
      limit);
  if (!ended) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TraySystem, XEmbedIconOpensTheDashboardOnALeftClickAndItsMenuOnARightClick) {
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

  // A left click opens the dashboard, and not the menu.
  ASSERT_TRUE(left_click_until(icon, report, 1)) << read_all(report);
  EXPECT_FALSE(wait_for([&] { return !shown_menu().empty(); }, std::chrono::seconds(1))) << "a left click opened the menu";

  // A right click opens the menu; its first item opens the dashboard.
  std::string menu;
  ASSERT_TRUE(wait_for(
      [&] {
        if (shown_menu().empty()) click(icon, 3, 0.5);
        return !(menu = shown_menu()).empty();
      },
      std::chrono::seconds(20)));
  capture("import -window root " + testing::TempDir() + "tray_system_test_menu.png");
  click(menu, 1, 0.28);
  EXPECT_TRUE(wait_for([&] { return count(read_all(report), kMenuOpen) == 1; }, std::chrono::seconds(10)))
      << read_all(report);
  EXPECT_TRUE(wait_for([&] { return shown_menu().empty(); }, std::chrono::seconds(10)));

  // "Quit Zandrel" ends the program cleanly and takes the icon away.
  ASSERT_TRUE(wait_for(
      [&] {
        if (shown_menu().empty()) click(icon, 3, 0.5);
        return !(menu = shown_menu()).empty();
      },
      std::chrono::seconds(20)));
  click(menu, 1, 0.72);
  const auto status = wait_end(probe, std::chrono::seconds(20));
  EXPECT_EQ(status, 0) << read_all(report);
  EXPECT_EQ(read_all(report), "setup ok\n" + std::string(kLeftClick) + std::string(kMenuOpen) + std::string(kMenuQuit));
  EXPECT_TRUE(wait_for([&] { return embedded_icon(panel).empty(); }, std::chrono::seconds(10)));

  end_child(probe);
  end_child(trayer);
}

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TraySystem, StatusNotifierHostActivatesTheItemAndUsesItsMenu) {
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
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime);

  const std::string seen = testing::TempDir() + "status_notifier_host.txt";
  const std::string report = testing::TempDir() + "tray_probe_sni_report.txt";
  std::remove(seen.c_str());
  std::remove(report.c_str());
  // A left click, a middle click, the menu's "Open Dashboard", then our own menu for a host that asks
  // for one (its "Quit Zandrel" clicked below).
  const pid_t host = spawn_child({"/usr/bin/python3", ZN_STATUS_NOTIFIER_HOST, seen, "activate", "secondary-activate",
                                  "Open Dashboard", "context-menu"});
  const auto saw = [&](const std::string& line) { return read_all(seen).find(line + "\n") != std::string::npos; };
  ASSERT_TRUE(wait_for([&] { return saw("ready"); }, std::chrono::seconds(20))) << read_all(seen);

  pid_t probe = spawn_child({ZN_TRAY_PROBE, report});
  std::string menu;
  EXPECT_TRUE(wait_for([&] { return !(menu = shown_menu()).empty(); }, std::chrono::seconds(30))) << read_all(seen);
  if (!menu.empty()) click(menu, 1, 0.72);
  const auto status = wait_end(probe, std::chrono::seconds(30));
  EXPECT_EQ(status, 0) << read_all(seen) << read_all(report);
  const std::string host_lines = read_all(seen);
  // Not a menu-only item: a left click is the item's, and the menu comes over dbusmenu.
  EXPECT_TRUE(saw("item zandrel-main-tray Active ApplicationStatus menu=False")) << host_lines;
  EXPECT_TRUE(saw("pixmap 128x128 65536")) << host_lines;
  EXPECT_TRUE(saw("menu Open Dashboard|Quit Zandrel")) << host_lines;
  EXPECT_TRUE(saw("menu-calls False 1=Open Dashboard,2=Quit Zandrel Quit Zandrel")) << host_lines;
  EXPECT_TRUE(saw("activated") && saw("secondary-activated") && saw("clicked Open Dashboard")) << host_lines;
  // Activate took the left-click path; the middle click did nothing; the menu items theirs.
  EXPECT_EQ(read_all(report), "setup ok\n" + std::string(kLeftClick) + std::string(kMenuOpen) + std::string(kMenuQuit));

  // The icon was our image in a private folder of the runtime folder, gone again after the exit.
  const auto at = host_lines.find("icon " + runtime + "/zandrel-tray-");
  ASSERT_NE(at, std::string::npos) << host_lines;
  const std::string line = host_lines.substr(at, host_lines.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with("/zandrel-tray.png exists")) << line;
  const std::string image = line.substr(5, line.rfind(' ') - 5);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(image).parent_path())) << image;

  end_child(probe);
  end_child(host);
}

TEST(TraySystem, AHostThatStartsLaterTakesTheIconFromTheXEmbedTrayAndGivesItBack) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  setenv("NO_AT_BRIDGE", "1", 1);
  SessionBus bus;
  ASSERT_TRUE(bus.ok());
  const pid_t trayer = spawn_child({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                                    "200", "--heighttype", "pixel", "--height", "32"});
  std::string panel;
  ASSERT_TRUE(wait_for([&] { return !(panel = first_window("xdotool search --name '^panel$'")).empty(); },
                       std::chrono::seconds(20)));

  const std::string seen = testing::TempDir() + "status_notifier_host_later.txt";
  const std::string report = testing::TempDir() + "tray_probe_later_report.txt";
  std::remove(seen.c_str());
  std::remove(report.c_str());
  pid_t probe = spawn_child({ZN_TRAY_PROBE, report});
  ASSERT_TRUE(wait_for([&] { return !embedded_icon(panel).empty(); }, std::chrono::seconds(30))) << read_all(report);

  // The host appears: the icon registers there, leaves trayer, and the host's left click opens the
  // dashboard.
  pid_t host = spawn_child({"/usr/bin/python3", ZN_STATUS_NOTIFIER_HOST, seen, "activate"});
  const auto saw = [&](const std::string& line) { return read_all(seen).find(line + "\n") != std::string::npos; };
  EXPECT_TRUE(wait_for([&] { return saw("activated"); }, std::chrono::seconds(20))) << read_all(seen);
  EXPECT_TRUE(saw("item zandrel-main-tray Active ApplicationStatus menu=False")) << read_all(seen);
  EXPECT_TRUE(wait_for([&] { return count(read_all(report), kLeftClick) == 1; }, std::chrono::seconds(10)))
      << read_all(report);
  EXPECT_TRUE(wait_for([&] { return embedded_icon(panel).empty(); }, std::chrono::seconds(10)))
      << "the icon stayed in trayer as well";

  // The host goes: the icon is back in trayer, and a left click there opens the dashboard again.
  end_child(host);
  std::string icon;
  ASSERT_TRUE(wait_for([&] { return !(icon = embedded_icon(panel)).empty(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(left_click_until(icon, report, 2)) << read_all(report);

  kill(probe, SIGTERM);
  EXPECT_EQ(wait_end(probe, std::chrono::seconds(20)), 0) << read_all(report);
  end_child(probe);
  end_child(trayer);
}

}  // namespace
}  // namespace zandrel::system_test
