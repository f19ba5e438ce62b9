#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zandrel::platform
