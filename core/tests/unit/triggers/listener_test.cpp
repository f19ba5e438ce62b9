// The listener's lifecycle: start, the already-running path, install failures and time-outs, stop,
// restart after a stop whose source is slow to end, pause and resume, and the status record.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "trigger_fixture.hpp"

namespace zandrel::triggers {
namespace {

using platform::FakeGlobalInputSource;
using testing::ListenerFixture;

TEST(ListenerStart, WithoutChordsStartsNothing) {
  ListenerFixture f;
  auto& l = f.make();
  auto started = l.start_keyboard_listener();
  EXPECT_EQ(started.kind, ListenerStart::NoChordSet);
  EXPECT_EQ(f.source_count(), 0u);
  EXPECT_EQ(l.listener_status().state, "idle");
}

TEST(ListenerStart, InstallsReportsAndResetsOnASecondStart) {
  ListenerFixture f;
  auto& l = f.make();
  l.set_push_to_talk_combo("Control+Shift");
  ASSERT_TRUE(l.start_keyboard_listener().running());

  auto status = l.listener_status();
  EXPECT_EQ(status.state, "installed");
  EXPECT_EQ(status.hook_thread_id, 4242u);
  EXPECT_TRUE(status.hook_handle_present);
  EXPECT_EQ(status.hotkey_backend, "xinput2");
  EXPECT_EQ(status.display_server, "x11");
  EXPECT_EQ(status.desktop_session, "openbox");
  EXPECT_TRUE(status.hotkey_supported);
  EXPECT_EQ(status.push_to_talk_key, "Control+Shift");
  EXPECT_EQ(f.windows.count("ptt-hook-installed"), 1);

  f.send({{"Control", true}, {"Shift", true}});
  EXPECT_TRUE(l.push_to_talk_active());
  EXPECT_TRUE(l.listener_status().last_key_event_ms.has_value());

  // A second start creates nothing, clears both trigger flags and the held keys, without events.
  ASSERT_TRUE(l.start_keyboard_listener().running());
  EXPECT_EQ(f.source_count(), 1u);
  EXPECT_FALSE(l.push_to_talk_active());
  EXPECT_TRUE(l.pressed_keys().empty());
  EXPECT_EQ(f.windows.count("push-to-talk-stop"), 0);
  EXPECT_EQ(l.listener_status().state, "installed");
}

TEST(ListenerStart, FailuresAreReportedThreeWaysAndALaterStartTriesAgain) {
  struct Case {
    FakeGlobalInputSource::Install install;
    std::string message;
  };
  const Case cases[] = {
      {FakeGlobalInputSource::Install::Fail, std::string(platform::kWaylandUnsupported)},
      {FakeGlobalInputSource::Install::Never, std::string(kInstallTimeout)},
  };
  for (const Case& c : cases) {
    ListenerFixture f;
    bool first = true;
    f.prepare_source = [&](FakeGlobalInputSource& s) {
      if (first) s.set_install(c.install, c.message);
      first = false;
    };
    auto& l = f.make();  // the install limit (6 s) passes on the fixture's clock
    l.set_toggle_recording_combo("Control+KeyR");

    auto started = l.start_keyboard_listener();
    ASSERT_EQ(started.kind, ListenerStart::Failed) << c.message;
    EXPECT_EQ(started.error, c.message);
    auto status = l.listener_status();
    EXPECT_EQ(status.state, "failed");
    EXPECT_EQ(status.last_error, c.message);
    EXPECT_FALSE(status.hook_handle_present);
    ASSERT_EQ(f.windows.count("ptt-hook-error"), 1);
    EXPECT_EQ(f.windows.events.back().second, "\"" + c.message + "\"");

    ASSERT_TRUE(l.start_keyboard_listener().running()) << c.message;
    EXPECT_EQ(f.source_count(), 2u);
    EXPECT_EQ(l.listener_status().state, "installed");
  }
}

TEST(ListenerStart, MissingMouseWatchWarnsOnlyForMouseChords) {
  for (const char* chord : {"Control+Shift", "Mouse4"}) {
    ListenerFixture f;
    f.prepare_source = [](FakeGlobalInputSource& s) { s.set_install(FakeGlobalInputSource::Install::Succeed, {}, false); };
    auto& l = f.make();
    l.set_push_to_talk_combo(chord);
    ASSERT_TRUE(l.start_keyboard_listener().running());
    EXPECT_TRUE(l.listener_status().hook_handle_present);
    EXPECT_EQ(f.windows.count("ptt-hook-error"), std::string(chord) == "Mouse4" ? 1 : 0) << chord;
  }
}

// A start right after a stop, while the stopped source is still ending, must not answer "installed"
// for a listener that is about to die: it waits for the old source and starts a new one, or fails.
TEST(ListenerStart, AfterAStopWaitsForTheOldSourceInsteadOfReportingItRunning) {
  ListenerFixture f;
  auto& l = f.make();  // the wait for the old source (2 s) passes on the fixture's clock
  l.set_push_to_talk_combo("Control+Shift");
  ASSERT_TRUE(l.start_keyboard_listener().running());

  f.source(0).hold_end();
  l.stop_listener();
  EXPECT_EQ(l.listener_status().state, "stopped");
  auto started = l.start_keyboard_listener();
  ASSERT_EQ(started.kind, ListenerStart::Failed);
  EXPECT_EQ(l.listener_status().state, "failed");
  EXPECT_EQ(f.source_count(), 1u);

  // Once the old source has ended, the next start is a fresh one and its events are judged.
  f.source(0).release_end();
  ASSERT_TRUE(l.start_keyboard_listener().running());
  EXPECT_EQ(f.source_count(), 2u);
  EXPECT_EQ(l.listener_status().state, "installed");
  f.send({{"Control", true}, {"Shift", true}});
  EXPECT_TRUE(l.push_to_talk_active());
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 1);
}

// A stop that arrives while a start still waits for its source neither waits for the start nor gets
// lost: the start ends as it would have, then the stop is applied.
TEST(ListenerStart, AStopDuringAStartDoesNotWaitForIt) {
  ListenerFixture f;
  f.prepare_source = [](FakeGlobalInputSource& s) { s.set_install(FakeGlobalInputSource::Install::Never); };
  auto& l = f.make();
  l.set_push_to_talk_combo("Control+Shift");

  f.time.hold(true);  // the start's limit cannot fall due before the stop arrives
  std::atomic<bool> start_returned{false};
  StartOutcome outcome;
  std::thread starter([&] {
    outcome = l.start_keyboard_listener();
    start_returned.store(true);
  });
  while (l.listener_status().state != "starting" || f.source_count() == 0) std::this_thread::yield();
  l.stop_listener();
  EXPECT_FALSE(start_returned.load()) << "the stop waited for the start";
  f.time.hold(false);
  starter.join();
  EXPECT_EQ(outcome.kind, ListenerStart::Failed);
  EXPECT_EQ(outcome.error, std::string(kInstallTimeout));
  EXPECT_EQ(l.listener_status().state, "stopped");
}

// The windows hear of a start with no lock of the listener held: a window that answers by asking the
// listener to stop (or for its status) is served at once.
TEST(ListenerStart, AWindowMayCallTheListenerFromInsideItsEvent) {
  ListenerFixture f;
  auto& l = f.make();
  l.set_push_to_talk_combo("Control+Shift");
  f.windows.on_emit = [&](std::string_view event) {
    if (event != "ptt-hook-installed") return;
    EXPECT_EQ(l.listener_status().state, "installed");
    l.stop_listener();
  };
  ASSERT_TRUE(l.start_keyboard_listener().running());
  EXPECT_EQ(l.listener_status().state, "stopped");
}

TEST(ListenerStart, StopThenStartWithAPromptSourceRestarts) {
  ListenerFixture f;
  auto& l = f.make();
  l.set_push_to_talk_combo("Control+Shift");
  ASSERT_TRUE(l.start_keyboard_listener().running());
  l.stop_listener();
  ASSERT_TRUE(l.start_keyboard_listener().running());
  EXPECT_EQ(f.source_count(), 2u);
  f.send({{"Control", true}, {"Shift", true}});
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 1);
}

TEST(ListenerStatus, ASourceThatEndsOnItsOwnLeavesTheListenerRestartable) {
  ListenerFixture f;
  auto& l = f.make();
  l.set_push_to_talk_combo("Control+Shift");
  ASSERT_TRUE(l.start_keyboard_listener().running());
  f.source(0).end_now("the connection to the X server was lost");
  f.source(0).join();
  auto status = l.listener_status();
  EXPECT_EQ(status.state, "failed");
  EXPECT_EQ(status.last_error, std::string(kThreadPanicked));
  ASSERT_TRUE(l.start_keyboard_listener().running());
  EXPECT_EQ(f.source_count(), 2u);
}

TEST(ListenerPause, DropsInputUntilResumedAndStartsEmpty) {
  ListenerFixture f;
  auto& l = f.make();
  l.set_push_to_talk_combo("Control+Shift");
  ASSERT_TRUE(l.start_keyboard_listener().running());
  f.down("Control");
  l.pause_listener();
  EXPECT_TRUE(l.listener_status().paused);
  const auto stamp = l.listener_status().last_key_event_ms;
  f.clock.advance(std::chrono::seconds(1));
  f.source(0).send("Shift", true);  // dropped at the source callback: never reaches the worker
  EXPECT_EQ(l.listener_status().last_key_event_ms, stamp);
  EXPECT_FALSE(l.push_to_talk_active());

  l.resume_listener();
  EXPECT_TRUE(l.pressed_keys().empty());
  f.send({{"Control", true}, {"Shift", true}});
  EXPECT_TRUE(l.push_to_talk_active());
}

// The web view never gives the recorder's page the side mouse buttons: while the recorder has the
// listener paused, their presses (and nothing else) are handed to the windows.
TEST(ListenerPause, SideButtonPressesGoToTheRecorderOnlyWhilePaused) {
  ListenerFixture f;
  auto& l = f.make();
  l.set_push_to_talk_combo("Mouse4");
  ASSERT_TRUE(l.start_keyboard_listener().running());
  const auto offered = [&] {
    (void)l.pressed_keys();  // what the source handed over has been through the sequence
    std::vector<std::string> out;
    std::lock_guard lock(f.windows.mutex);
    for (const auto& [event, payload] : f.windows.events)
      if (event == kRecorderKeyEvent) out.push_back(payload);
    return out;
  };
  f.send({{"Mouse5", true}, {"Mouse5", false}});
  EXPECT_TRUE(offered().empty());

  l.pause_listener();
  for (const auto& [key, pressed] : std::vector<std::pair<const char*, bool>>{
           {"Mouse4", true}, {"Mouse4", false}, {"KeyA", true}, {"Control", true}, {"Mouse5", true}})
    f.source(0).send(key, pressed);
  EXPECT_EQ(offered(), (std::vector<std::string>{R"("Mouse4")", R"("Mouse5")"}));
  EXPECT_FALSE(l.push_to_talk_active());

  l.resume_listener();
  f.send({{"Mouse4", true}});
  EXPECT_TRUE(l.push_to_talk_active());
  EXPECT_EQ(offered().size(), 2u);
  f.up("Mouse4");
}

TEST(ListenerStatus, DisplaysAndPlatformInfo) {
  ListenerFixture f;
  auto& l = f.make();
  EXPECT_EQ(l.get_push_to_talk_display(), "Not configured");
  EXPECT_EQ(l.get_toggle_recording_display(), "Not configured");
  l.set_push_to_talk_combo("Control+Meta");
  l.set_toggle_recording_combo("ControlLeft+KeyA");
  EXPECT_EQ(l.get_push_to_talk_display(), "Ctrl + Win");
  EXPECT_EQ(l.get_toggle_recording_display(), "Left Ctrl + A");
  const auto info = l.hotkey_platform_info();
  EXPECT_EQ(info.hotkey_backend, "xinput2");
  EXPECT_EQ(info.display_server, "x11");
  EXPECT_TRUE(info.hotkey_supported);
}

TEST(DesktopSession, LinuxPlatformFields) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> server;
    std::optional<std::string> desktop;
    bool supported;
  };
  const Case cases[] = {
      {{{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "XFCE"}}, "x11", "XFCE", true},
      {{{"DISPLAY", ":1"}, {"DESKTOP_SESSION", "openbox"}}, "x11", "openbox", true},
      {{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, "wayland", "GNOME", false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, "wayland", std::nullopt, false},
      {{}, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto s = platform::detect_desktop_session([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(s.display_server, c.server);
    EXPECT_EQ(s.desktop_session, c.desktop);
    EXPECT_EQ(s.hotkey_backend, "xinput2");
    EXPECT_EQ(s.hotkey_supported, c.supported);
    EXPECT_EQ(s.hotkey_detail.has_value(), !c.supported);
    if (c.server == "wayland") {
      EXPECT_EQ(s.hotkey_detail, std::string(platform::kWaylandUnsupported));
    }
  }
}

}  // namespace
}  // namespace zandrel::triggers
