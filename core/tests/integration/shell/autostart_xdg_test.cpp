#include <gtest/gtest.h>

#include <chrono>

#include "child_process.hpp"
#include "platform/autostart.hpp"
#include "support/test_support.hpp"

namespace zandrel::platform {
namespace {

TEST(XdgAutostart, WritesReadsAndRemovesTheEntry) {
  testing::TempDir tmp;
  testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  auto file = tmp.path() / "autostart" / "zandrel.desktop";
  auto entry = create_xdg_launch_at_login("/opt/My Apps/zandrel");

  EXPECT_EQ(entry->is_enabled().value(), false);
  ASSERT_TRUE(entry->set_enabled(true));
  EXPECT_EQ(testing::read_file(file), autostart_entry("/opt/My Apps/zandrel").value());
  EXPECT_EQ(entry->is_enabled().value(), true);
  ASSERT_TRUE(entry->set_enabled(true)) << "enabling twice rewrites the same entry";

  // The user turned it off in the desktop's settings.
  testing::write_file(file, "[Desktop Entry]\nExec=x\nHidden=true\n");
  EXPECT_EQ(entry->is_enabled().value(), false);

  ASSERT_TRUE(entry->set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(entry->set_enabled(false)) << "an absent entry is already off";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() / "autostart"), {}), 0)
      << "no temporary file is left behind";
}

// What an installed program does at start with the entry it finds.
TEST(XdgAutostart, StartBringsAnOlderEntryUpToDate) {
  namespace fs = std::filesystem;
  testing::TempDir tmp;
  testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  const fs::path file = tmp.path() / "autostart" / "zandrel.desktop";
  auto entry = create_xdg_launch_at_login("/usr/bin/zandrel");

  ASSERT_TRUE(entry->bring_up_to_date());
  EXPECT_FALSE(fs::exists(file)) << "no entry: launch at login stays off";

  // What the previous version wrote, then turned off in the desktop's settings.
  fs::create_directories(file.parent_path());
  testing::write_file(file,
                      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zandrel\n"
                      "Exec=/usr/bin/zandrel --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\nHidden=true\n");
  ASSERT_TRUE(entry->bring_up_to_date());
  const std::string text = testing::read_file(file);
  EXPECT_NE(text.find("\nTryExec=/usr/bin/zandrel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=zandrel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nComment="), std::string::npos) << text;
  EXPECT_EQ(entry->is_enabled().value(), false) << "the user's off was kept:\n" << text;
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1) << "no temporary file is left behind";

  // Up to date: not written again.
  const auto written_at = fs::last_write_time(file);
  fs::last_write_time(file, written_at - std::chrono::hours(1));
  ASSERT_TRUE(entry->bring_up_to_date());
  EXPECT_EQ(fs::last_write_time(file), written_at - std::chrono::hours(1));

  // An entry that is a link (kept in someone's dotfiles) is theirs to change.
  const fs::path kept = tmp.path() / "dotfiles.desktop";
  testing::write_file(kept, "[Desktop Entry]\nExec=/usr/bin/zandrel --autostart\n");
  fs::remove(file);
  fs::create_symlink(kept, file);
  ASSERT_TRUE(entry->bring_up_to_date());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(testing::read_file(kept), "[Desktop Entry]\nExec=/usr/bin/zandrel --autostart\n");
}

TEST(XdgAutostart, OwnExecutableByDefault) {
  testing::TempDir tmp;
  testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  auto entry = create_xdg_launch_at_login();
  ASSERT_TRUE(entry->set_enabled(true));
  auto text = testing::read_file(tmp.path() / "autostart" / "zandrel.desktop");
  auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("Exec=" + desktop_exec_argument(exe).value() + " --autostart\n"), std::string::npos) << text;
}

TEST(XdgAutostart, UnreadableEntryIsAnErrorNotOff) {
  testing::TempDir tmp;
  testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  std::filesystem::create_directories(tmp.path() / "autostart" / "zandrel.desktop");  // a folder in its place
  auto entry = create_xdg_launch_at_login("/usr/bin/zandrel");
  EXPECT_FALSE(entry->is_enabled());
}

// A package upgrade renames the new binary over the running one: launch at login turned on afterwards
// names the installed path, which the next login starts, never the kernel's "… (deleted)" mark. A binary
// removed and not replaced writes no entry.
TEST(XdgAutostart, ProgramReplacedWhileRunningKeepsItsInstalledPath) {
  namespace fs = std::filesystem;
  testing::TempDir tmp;
  testing::ScopedEnv config("XDG_CONFIG_HOME", (tmp.path() / "config").string());
  const fs::path installed = tmp.path() / "bin" / "zandrel";
  fs::create_directories(installed.parent_path());
  fs::copy_file(ZN_EXE_PROBE, installed);
  testing::ChildProcess running({installed.string()});
  const fs::path file = tmp.path() / "config" / "autostart" / "zandrel.desktop";
  const std::string exec_line = "Exec=" + desktop_exec_argument(installed.string()).value() + " --autostart\n";

  ASSERT_TRUE(running.write_line("enable"));
  ASSERT_EQ(running.read_line(), "ok");
  EXPECT_NE(testing::read_file(file).find(exec_line), std::string::npos) << testing::read_file(file);

  // The upgrade: the new file is written beside and renamed over the running one.
  fs::copy_file(ZN_EXE_PROBE, installed.string() + ".new");
  fs::rename(installed.string() + ".new", installed);
  fs::remove(file);
  ASSERT_TRUE(running.write_line("enable"));
  ASSERT_EQ(running.read_line(), "ok");
  EXPECT_NE(testing::read_file(file).find(exec_line), std::string::npos) << testing::read_file(file);

  // Uninstalled while running: nothing to start at login.
  fs::remove(installed);
  fs::remove(file);
  ASSERT_TRUE(running.write_line("enable"));
  const auto refused = running.read_line();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("error The running program's file " + installed.string() + " was removed")) << *refused;
  EXPECT_FALSE(fs::exists(file));
  running.close_stdin();
  EXPECT_EQ(running.wait(), 0);
}

}  // namespace
}  // namespace zandrel::platform
