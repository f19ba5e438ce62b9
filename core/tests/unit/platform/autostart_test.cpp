#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include "platform/fake/launch_at_login_fake.hpp"

namespace zandrel::platform {
namespace {

TEST(Autostart, ExecArgumentQuoting) {
  // What the file holds; a reader first undoes the string escapes (\\ -> \), then the quoting.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/zandrel", "/usr/bin/zandrel"},
      {"/opt/My Apps/zandrel", R"("/opt/My Apps/zandrel")"},
      {"/opt/it's/zandrel", R"("/opt/it's/zandrel")"},
      {R"(/opt/a"b/zandrel)", R"("/opt/a\\"b/zandrel")"},
      {"/opt/$HOME/zandrel", R"("/opt/\\$HOME/zandrel")"},
      {"/opt/a`b`/zandrel", R"("/opt/a\\`b\\`/zandrel")"},
      {R"(/opt/a\b/zandrel)", R"("/opt/a\\\\b/zandrel")"},
      {"/opt/100%/zandrel", "/opt/100%%/zandrel"},
      {"/opt/100% sure/zandrel", R"("/opt/100%% sure/zandrel")"},
      {"/opt/a;b&c|d/zandrel", R"("/opt/a;b&c|d/zandrel")"},
      {"/opt/~x/*?#()<>/zandrel", R"("/opt/~x/*?#()<>/zandrel")"},
      {"/opt/\xc3\xa9t\xc3\xa9/zandrel", "/opt/\xc3\xa9t\xc3\xa9/zandrel"},
      {"", R"("")"},
  };
  for (const auto& [arg, written] : cases) {
    auto got = desktop_exec_argument(arg);
    ASSERT_TRUE(got) << arg;
    EXPECT_EQ(*got, written) << arg;
  }
  for (const char* bad : {"/opt/a\nb", "/opt/a\tb", "/opt/a\x7f", "/opt/\xff"}) {
    EXPECT_FALSE(desktop_exec_argument(bad)) << bad;
  }
}

TEST(Autostart, EntryText) {
  auto entry = autostart_entry("/opt/My Apps/zandrel");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Zandrel\n"
            "Exec=\"/opt/My Apps/zandrel\" --autostart\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(autostart_entry_enabled(*entry));
  EXPECT_FALSE(autostart_entry(""));
  EXPECT_FALSE(autostart_entry("/opt/a\nExec=/bin/evil"));
}

TEST(Autostart, EnabledReader) {
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nExec=zandrel --autostart\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\r\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"# Hidden=true\n[Desktop Entry]\nName=Zandrel\n", true},
      {"[Desktop Entry]\n[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& [text, enabled] : cases) EXPECT_EQ(autostart_entry_enabled(text), enabled) << text;
  EXPECT_EQ(autostart_file("/home/u/.config"), "/home/u/.config/autostart/zandrel.desktop");
}

TEST(Autostart, FakeFollowsWritesAndFailures) {
  fake::FakeLaunchAtLogin f;
  EXPECT_EQ(f.is_enabled().value(), false);
  ASSERT_TRUE(f.set_enabled(true));
  EXPECT_EQ(f.is_enabled().value(), true);
  f.fail_with(Error("denied"));
  EXPECT_FALSE(f.set_enabled(false));
  EXPECT_FALSE(f.is_enabled());
  f.fail_with(std::nullopt);
  EXPECT_TRUE(f.enabled());
  EXPECT_EQ(f.writes(), 1);
}

}  // namespace
}  // namespace zandrel::platform
