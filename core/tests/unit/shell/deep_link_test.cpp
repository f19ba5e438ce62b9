/*
 * Tests the path of a link from the command line to an action. Launch arguments are reduced to an
 * autostart flag and the first link, the link is classified by scheme, host and path, and routing
 * calls the matching handler. A second start of the program combines these steps with showing the
 * dashboard and the widget. A recorder stands in for the real handlers, so the tests can compare
 * which calls were made and in what order, and a log hook captures what is said about refused
 * links.
 */
#include "shell/deep_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"

namespace zandrel::shell {
namespace {

TEST(LaunchArguments, FirstLinkAndAutostart) {
  struct Case {
    std::vector<std::string> argv;
    bool autostart;
    std::optional<std::string> link;
  };
  // The flag must match exactly, so --autostart=1 does not count, and a plain word such as x is
  // passed over in the search for a link. An empty list is valid and gives neither flag nor link.
  const Case cases[] = {
      {{"/usr/bin/zandrel"}, false, std::nullopt},
      {{"/usr/bin/zandrel", "--autostart"}, true, std::nullopt},
      {{"/usr/bin/zandrel", "zandrel://focus"}, false, "zandrel://focus"},
      {{"/usr/bin/zandrel", "zandrel://auth/callback?code=a", "zandrel://focus"}, false, "zandrel://auth/callback?code=a"},
      {{"/usr/bin/zandrel", "--autostart", "x", "zandrel:other"}, true, "zandrel:other"},
      // The prefix is case-sensitive, as the running instance compares it; the program path never counts.
      {{"zandrel://focus", "ZANDREL://focus"}, false, std::nullopt},
      {{"/usr/bin/zandrel", "--autostart=1", "zandrel-dev://focus"}, false, std::nullopt},
      {{}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_launch_arguments(c.argv);
    EXPECT_EQ(got.autostart, c.autostart) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(got.link, c.link) << ::testing::PrintToString(c.argv);
  }
}

TEST(DeepLink, Classification) {
  // The scheme ignores case and may be zandrel-dev, which is wider than the launch argument
  // prefix. One trailing slash is allowed for focus and toggle-recording but not for the auth
  // callback, whose query does not affect the kind.
  const std::pair<const char*, DeepLinkKind> cases[] = {
      {"zandrel://focus", DeepLinkKind::Focus},
      {"zandrel://focus/", DeepLinkKind::Focus},
      {"ZANDREL://focus", DeepLinkKind::Focus},
      {"zandrel://toggle-recording", DeepLinkKind::ToggleRecording},
      {"zandrel://toggle-recording/", DeepLinkKind::ToggleRecording},
      {"zandrel-dev://toggle-recording", DeepLinkKind::ToggleRecording},
      {"zandrel://auth/callback?code=a&state=b", DeepLinkKind::AuthCallback},
      {"zandrel://auth/callback", DeepLinkKind::AuthCallback},
      {"zandrel-dev://auth/callback?desktopCode=d", DeepLinkKind::AuthCallback},
      // Host and path are compared exactly.
      {"zandrel://AUTH/callback?desktopCode=d", DeepLinkKind::Unknown},
      {"zandrel://auth/callback/?desktopCode=d", DeepLinkKind::Unknown},
      {"zandrel://user@auth/callback", DeepLinkKind::Unknown},
      {"zandrel://Toggle-Recording", DeepLinkKind::Unknown},
      {"zandrel://toggle-recording/now", DeepLinkKind::Unknown},
      {"zandrel://toggle-recordingx", DeepLinkKind::Unknown},
      {"zandrel://settings", DeepLinkKind::Unknown},
      {"zandrel:focus", DeepLinkKind::Unknown},
      {"zandrel:", DeepLinkKind::Unknown},
      {"https://focus", DeepLinkKind::Unknown},
      {"zandrelx://focus", DeepLinkKind::Unknown},
  };
  for (const auto& [link, kind] : cases) EXPECT_EQ(classify_deep_link(link), kind) << link;
}

// Writes each handler call down as text, with the link where one is passed, so one vector
// comparison checks calls, arguments and order together. The handlers capture this, so the
// recorder must outlive them and stay in place.
struct Recorder {
  std::vector<std::string> calls;
  DeepLinkHandlers handlers() {
    return {
        .show_dashboard = [this] { calls.emplace_back("show_dashboard"); },
        .surface_widget = [this] { calls.emplace_back("surface_widget"); },
        .auth_callback = [this](const std::string& l) { calls.push_back("auth " + l); },
        .focus = [this](const std::string& l) { calls.push_back("focus " + l); },
        .toggle_recording = [this] { calls.emplace_back("toggle"); },
    };
  }
};

TEST(DeepLink, SecondInstanceRouting) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> calls;
  };
  // The dashboard comes first, then the widget, then the link's own action. Only the first link
  // counts, even if it is unknown: with settings before toggle-recording, nothing is toggled and
  // the dashboard is shown as on a plain start.
  const Case cases[] = {
      {{"zandrel"}, {"show_dashboard", "surface_widget"}},
      // A start at login leaves the dashboard alone but still surfaces the pill.
      {{"zandrel", "--autostart"}, {"surface_widget"}},
      {{"zandrel", "zandrel://auth/callback?code=1", "zandrel://auth/callback?code=2"},
       {"show_dashboard", "surface_widget", "auth zandrel://auth/callback?code=1"}},
      {{"zandrel", "zandrel://focus"}, {"show_dashboard", "surface_widget", "focus zandrel://focus"}},
      // The toggle link drives the toggle once, and nothing is sent to the windows for it; the
      // dashboard stays where it is, so the window being dictated into keeps the focus.
      {{"zandrel", "zandrel://toggle-recording"}, {"surface_widget", "toggle"}},
      {{"zandrel", "zandrel://toggle-recording/"}, {"surface_widget", "toggle"}},
      {{"zandrel", "zandrel://toggle-recording/x"}, {"show_dashboard", "surface_widget"}},
      {{"zandrel", "--autostart", "zandrel://toggle-recording"}, {"surface_widget", "toggle"}},
      // Unknown links do nothing beyond the second start itself.
      {{"zandrel", "zandrel://delete-everything?x=1"}, {"show_dashboard", "surface_widget"}},
      {{"zandrel", "zandrel://settings", "zandrel://toggle-recording"}, {"show_dashboard", "surface_widget"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    handle_second_instance(c.argv, r.handlers());
    EXPECT_EQ(r.calls, c.calls) << ::testing::PrintToString(c.argv);
  }
}

TEST(DeepLink, UnknownLinkIsLoggedWithoutItsQueryOrUserinfo) {
  struct Case {
    std::string link;
    std::string line;
  };
  // The line ends before the query, which also removes the \x01 in the first row. In the second,
  // the question mark shown is the replaced escape byte, not the start of the query. Userinfo runs
  // to the last @, so a@b:pw is hidden as a whole.
  const std::vector<Case> cases = {
      {"zandrel://export/all?token=secret\x01", "Refusing unknown deep link zandrel://export/all"},
      {"zandrel:\x1b[2Jx?token=secret", "Refusing unknown deep link zandrel:?[2Jx"},
      // Userinfo in front of the host may hold a password: never shown.
      {"zandrel://user:pw@settings/x?y=1", "Refusing unknown deep link zandrel://<redacted>@settings/x"},
      {"zandrel://user:pw@focus", "Refusing unknown deep link zandrel://<redacted>@focus"},
      {"zandrel://a@b:pw@auth/callback?code=c", "Refusing unknown deep link zandrel://<redacted>@auth/callback"},
      {"ZANDREL://token@", "Refusing unknown deep link ZANDREL://<redacted>@"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    int hook = log::add_hook([&](const log::Record& r) {
      if (r.level == log::Level::Warn) lines.emplace_back(r.message);
    });
    Recorder r;
    // Userinfo makes even the focus and auth hosts unknown, so no handler may run for these links.
    EXPECT_EQ(route_deep_link(c.link, r.handlers()), DeepLinkKind::Unknown) << c.link;
    // The hook holds a reference to lines, which ends with this round, so it must be removed
    // before then.
    log::remove_hook(hook);
    EXPECT_TRUE(r.calls.empty()) << c.link;
    // Comparing the whole vector also proves that exactly one warning was written.
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.link;
  }
}

TEST(DeepLink, MissingHandlersAreSkipped) {
  // No callback is set here. Routing must get past the empty ones and still return the link's
  // kind, so the result tells what the link was, not that something handled it.
  DeepLinkHandlers none;
  handle_second_instance(std::vector<std::string>{"zandrel", "zandrel://toggle-recording"}, none);
  EXPECT_EQ(route_deep_link("zandrel://focus", none), DeepLinkKind::Focus);
}

}  // namespace
}  // namespace zandrel::shell
