/*
 * Checks the text of the desktop entry that starts the program at login, and the fake that stands
 * in for the login switch. The entry functions work on strings, so the tests compare whole texts
 * without touching the disk: a path is quoted for the Exec line, the entry is built around it, the
 * reader tells whether an entry is switched on, and the updater rewrites an older entry without
 * changing that switch. Paths that cannot be written into an entry give an error.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fake/launch_at_login_fake.hpp"

namespace zandrel::platform {
namespace {

// Two layers are applied in turn. For a"b the quoting gives a\"b, and the string escape then
// doubles the backslash to a\\"b; a single backslash in the path thus ends up as four. A percent
// sign is doubled whether or not quotes are needed, because a lone one would start a field code.
// An empty argument still has to be written as a pair of quotes.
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
  // Control characters, DEL included, and bytes that are not valid UTF-8 are refused instead of
  // escaped.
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
            "Comment=Push-to-talk dictation into any application\n"
            "Icon=zandrel\n"
            "TryExec=/opt/My Apps/zandrel\n"
            "Exec=\"/opt/My Apps/zandrel\" --autostart\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // TryExec is a string value, not an Exec argument: no quoting, only backslashes doubled.
  EXPECT_NE(autostart_entry(R"(/opt/a\b/zandrel)").value().find("\nTryExec=/opt/a\\\\b/zandrel\n"), std::string::npos);
  EXPECT_TRUE(autostart_entry_enabled(*entry));
  EXPECT_FALSE(autostart_entry(""));
  // A line break in the path would end the TryExec value and begin a key of its own, here a second
  // Exec.
  EXPECT_FALSE(autostart_entry("/opt/a\nExec=/bin/evil"));
}

// An entry is on unless its main group says otherwise, so missing keys and even an empty text read
// as on. Hidden=true in a comment or in another group does not count, and Windows line ends and
// spaces around the equals sign are tolerated.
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

// An entry written by an older version, or touched by the desktop's autostart settings, brought up to
// date: today's keys, the user's switches as they were, the desktop's own keys after them.
TEST(Autostart, OlderEntriesBroughtUpToDate) {
  // This stops before the switch line, because that is where the expected texts differ: each case
  // appends the switches it should have kept.
  const std::string head =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zandrel\n"
      "Comment=Push-to-talk dictation into any application\nIcon=zandrel\nTryExec=/usr/bin/zandrel\n"
      "Exec=/usr/bin/zandrel --autostart\nTerminal=false\n";
  const std::string old_on =
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zandrel\nExec=/usr/bin/zandrel --autostart\n"
      "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  struct Case {
    const char* what;
    std::string existing;
    std::optional<std::string> updated;
  };
  // Keys the program writes are replaced, so an Exec naming another copy now points at this one.
  // Other keys of the main group, such as Hidden and the GNOME delay, are carried over after them,
  // while comments and further groups are dropped.
  const Case cases[] = {
      {"an older entry, on", old_on, head + "X-GNOME-Autostart-enabled=true\n"},
      {"an older entry turned off in GNOME's settings",
       "[Desktop Entry]\nType=Application\nName=Zandrel\nExec=/usr/bin/zandrel --autostart\n"
       "X-GNOME-Autostart-enabled=false\n",
       head + "X-GNOME-Autostart-enabled=false\n"},
      {"an older entry hidden by Xfce's or KDE's settings, with a delay of GNOME's", old_on + "Hidden=true\nX-GNOME-Autostart-Delay=5\n",
       head + "X-GNOME-Autostart-enabled=true\nHidden=true\nX-GNOME-Autostart-Delay=5\n"},
      {"an entry naming another copy of the program",
       "[Desktop Entry]\nExec=/opt/zandrel/zandrel --autostart\nHidden=false\n# a comment\n[Desktop Action x]\nName=y\n",
       head + "X-GNOME-Autostart-enabled=true\nHidden=false\n"},
      {"an entry already up to date", head + "X-GNOME-Autostart-enabled=false\nHidden=true\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = updated_autostart_entry(c.existing, "/usr/bin/zandrel");
    ASSERT_TRUE(got) << c.what;
    // The result has two layers: the outer one says whether the update could be worked out, the
    // inner one is empty when the entry needs no rewriting.
    EXPECT_EQ(*got, c.updated) << c.what;
    if (*got) {
      EXPECT_EQ(autostart_entry_enabled(**got), autostart_entry_enabled(c.existing)) << c.what << ": the switch changed";
      // Updating the new text again must find nothing to do, or the entry would be rewritten over
      // and over.
      EXPECT_EQ(updated_autostart_entry(**got, "/usr/bin/zandrel").value(), std::nullopt) << c.what << ": not stable";
    }
  }
  EXPECT_FALSE(updated_autostart_entry(old_on, "/opt/a\nExec=/bin/evil"));
}

TEST(Autostart, FakeFollowsWritesAndFailures) {
  fake::FakeLaunchAtLogin f;
  EXPECT_EQ(f.is_enabled().value(), false);
  ASSERT_TRUE(f.set_enabled(true));
  EXPECT_EQ(f.is_enabled().value(), true);
  // While a failure is set, both writing and reading return it. The refused write neither changes
  // the state nor counts, so once the failure is lifted the switch is still on and one write is on
  // record.
  f.fail_with(Error("denied"));
  EXPECT_FALSE(f.set_enabled(false));
  EXPECT_FALSE(f.is_enabled());
  f.fail_with(std::nullopt);
  EXPECT_TRUE(f.enabled());
  EXPECT_EQ(f.writes(), 1);
}

}  // namespace
}  // namespace zandrel::platform
