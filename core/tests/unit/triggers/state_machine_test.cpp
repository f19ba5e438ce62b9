// The recording-trigger state machine, driven by key sequences through the fake input source.

#include <set>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "trigger_fixture.hpp"

namespace zandrel::triggers {
namespace {

using testing::ListenerFixture;

struct Started {
  ListenerFixture f;
  KeyListener* l = nullptr;
  Started(std::optional<std::string> ptt, std::optional<std::string> toggle, bool widget_ready = true) {
    f.widget_ready_at_start = widget_ready;
    l = &f.make();
    l->set_push_to_talk_combo(ptt);
    l->set_toggle_recording_combo(toggle);
    if (ptt || toggle) {
      EXPECT_TRUE(l->start_keyboard_listener().running());
    }
  }
  ~Started() { l->wait_for_background_work(); }
};

TEST(StateMachine, PushToTalkChordStartsOnceAndStopsOnAnyChordKeyUp) {
  Started s("Control+Meta", std::nullopt);
  auto& f = s.f;
  f.send({{"Control", true}, {"Meta", true}});
  EXPECT_TRUE(s.l->push_to_talk_active());
  f.send({{"Meta", true}, {"Meta", true}});  // auto-repeat
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 1);
  EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"start"}));
  EXPECT_EQ(f.foreground.captures.load(), 1);
  EXPECT_EQ(f.windows.reveals.load(), 1);
  EXPECT_EQ(f.mask.sends.load(), 1);
  EXPECT_TRUE(s.l->menu_mask_sent());

  f.up("Control");
  EXPECT_FALSE(s.l->push_to_talk_active());
  EXPECT_EQ(f.windows.count("push-to-talk-stop"), 1);
  s.l->wait_for_background_work();
  ASSERT_EQ(f.audio.stops.size(), 1u);
  EXPECT_EQ(f.audio.stops[0].first, "shortcut release");
  EXPECT_TRUE(s.l->menu_mask_sent());
  f.up("Meta");
  EXPECT_FALSE(s.l->menu_mask_sent());
  f.up("Meta");  // X repeats modifier releases: nothing changes
  EXPECT_EQ(f.windows.count("push-to-talk-stop"), 1);
  EXPECT_EQ(f.audio.stops.size(), 1u);
}

TEST(StateMachine, ExtraKeysWhileHeldAndKeysOutsideTheChords) {
  Started s("Control+Shift", std::nullopt);
  auto& f = s.f;
  f.send({{"KeyQ", true}});
  EXPECT_EQ(s.l->pressed_keys(), (std::set<std::string>{"KeyQ"}));  // recorded though in no chord
  f.send({{"Control", true}, {"Shift", true}, {"KeyX", true}, {"KeyX", false}});
  EXPECT_TRUE(s.l->push_to_talk_active());
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 1);
  EXPECT_EQ(f.windows.count("push-to-talk-stop"), 0);
  f.up("Shift");
  EXPECT_EQ(f.windows.count("push-to-talk-stop"), 1);
}

// Alt+Tab with the single key Alt is a window switch, not a dictation: the widget is told to drop the
// recording, whichever way push-to-talk ends; the next plain press dictates again.
TEST(StateMachine, AKeyPressedWithTheChordMakesItsRecordingAShortcutToDrop) {
  Started s("Alt", std::nullopt);
  auto& f = s.f;
  const auto stop_payloads = [&] {
    std::vector<std::string> out;
    std::lock_guard lock(f.windows.mutex);
    for (const auto& [event, payload] : f.windows.events)
      if (event == "push-to-talk-stop") out.push_back(payload);
    return out;
  };
  f.send({{"Alt", true}, {"Tab", true}, {"Tab", false}, {"Alt", false}});
  f.send({{"Alt", true}, {"Alt", false}});
  f.send({{"Alt", true}, {"F4", true}});
  s.l->pause_listener();  // the recorder opening ends it too
  s.l->resume_listener();
  EXPECT_EQ(stop_payloads(), (std::vector<std::string>{R"({"discard":true})", "null", R"({"discard":true})"}));
  s.l->wait_for_background_work();
  // Each release's capture stop is a job on the pool: they may end in any order.
  std::multiset<std::string> reasons;
  for (const auto& stop : f.audio.stops) reasons.insert(stop.first);
  EXPECT_EQ(reasons, (std::multiset<std::string>{"shortcut discarded", "shortcut discarded", "shortcut release"}));
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 3);
}

TEST(StateMachine, WithoutTheWidgetWindowNoEventsOrCuesButTheRestRuns) {
  Started s("Control+Shift", std::nullopt);
  auto& f = s.f;
  f.windows.main_exists = false;
  f.send({{"Control", true}, {"Shift", true}});
  EXPECT_TRUE(s.l->push_to_talk_active());
  EXPECT_EQ(f.foreground.captures.load(), 1);
  EXPECT_TRUE(f.windows.names() == std::vector<std::string>{"ptt-hook-installed"});
  EXPECT_TRUE(f.cues.played().empty());
}

TEST(StateMachine, ToggleOnAFreshFullPressOnly) {
  Started s(std::nullopt, "Control+KeyR");
  auto& f = s.f;
  f.send({{"Control", true}, {"KeyR", true}, {"KeyR", true}, {"KeyR", true}});  // auto-repeat toggles once
  EXPECT_TRUE(s.l->toggle_active());
  EXPECT_EQ(f.windows.count("toggle-recording-start"), 1);
  EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"start"}));
  f.send({{"KeyR", false}, {"Control", false}});  // key-ups never toggle
  EXPECT_TRUE(s.l->toggle_active());
  f.send({{"Control", true}, {"KeyR", true}});
  EXPECT_FALSE(s.l->toggle_active());
  EXPECT_EQ(f.windows.count("toggle-recording-stop"), 1);
  s.l->wait_for_background_work();
  ASSERT_EQ(f.audio.stops.size(), 1u);
  EXPECT_EQ(f.audio.stops[0].first, "toggle stop");
  // The stop cue is the release worker's; the toggle plays none of its own.
  EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"start", "stop"}));
}

TEST(StateMachine, AToggleChordContainingThePushToTalkChordStartsBoth) {
  Started s("Control+Shift", "Control+Shift+KeyR");
  auto& f = s.f;
  f.send({{"Control", true}, {"Shift", true}});
  EXPECT_EQ(f.windows.names(), (std::vector<std::string>{"ptt-hook-installed", "push-to-talk-start"}));
  f.down("KeyR");
  EXPECT_EQ(f.windows.names(),
            (std::vector<std::string>{"ptt-hook-installed", "push-to-talk-start", "toggle-recording-start"}));
}

TEST(StateMachine, BothCombosEmptyKeepsNothing) {
  Started s(std::nullopt, std::nullopt);
  s.l->handle_key_event("Control", true);
  EXPECT_TRUE(s.l->pressed_keys().empty());
}

TEST(StateMachine, PauseEndsBothRecordings) {
  {
    Started s("Control+Shift", std::nullopt);
    s.f.send({{"Control", true}, {"Shift", true}});
    s.l->pause_listener();
    EXPECT_FALSE(s.l->push_to_talk_active());
    EXPECT_EQ(s.f.windows.count("push-to-talk-stop"), 1);
  }
  {
    Started s(std::nullopt, "Control+KeyR");
    s.f.send({{"Control", true}, {"KeyR", true}});
    s.l->pause_listener();
    EXPECT_FALSE(s.l->toggle_active());
    EXPECT_EQ(s.f.windows.count("toggle-recording-stop"), 1);
    s.l->wait_for_background_work();
    ASSERT_EQ(s.f.audio.stops.size(), 1u);
    EXPECT_EQ(s.f.audio.stops[0].first, "listener paused");
    EXPECT_TRUE(s.l->pressed_keys().empty());
  }
}

TEST(StateMachine, SettersEndAnActiveRecordingSilently) {
  Started s("Control+Shift", "Alt+KeyR");
  auto& f = s.f;
  f.send({{"Control", true}, {"Shift", true}});
  s.l->set_push_to_talk_combo("Control+Alt");
  EXPECT_FALSE(s.l->push_to_talk_active());
  EXPECT_TRUE(s.l->pressed_keys().empty());
  f.send({{"Alt", true}, {"KeyR", true}});
  s.l->set_toggle_recording_combo("Alt+KeyT");
  EXPECT_FALSE(s.l->toggle_active());
  s.l->wait_for_background_work();
  EXPECT_EQ(f.windows.count("push-to-talk-stop"), 0);
  EXPECT_EQ(f.windows.count("toggle-recording-stop"), 0);
  EXPECT_TRUE(f.audio.stops.empty());
}

TEST(StateMachine, ALoneAltIsMaskedOncePerHold) {
  Started s("Alt", std::nullopt);
  auto& f = s.f;
  f.send({{"Alt", true}, {"Alt", true}});
  EXPECT_EQ(f.mask.sends.load(), 1);
  EXPECT_TRUE(s.l->menu_mask_sent());
  f.up("Alt");
  EXPECT_FALSE(s.l->menu_mask_sent());
  f.send({{"Alt", true}});
  EXPECT_EQ(f.mask.sends.load(), 2);
  f.up("Alt");
}

// A press right after a release, while the speech goes on: the first recording's tail ends at the press
// (no stop cue, since the start cue follows), so the stream records the new one from there.
TEST(StateMachine, APressDuringTheLastTailEndsThatTailAtThePress) {
  Started s("Control+Shift", std::nullopt);
  auto& f = s.f;
  f.audio.intake_default = true;  // the microphone keeps hearing speech: the tail would run its 300 ms
  f.send({{"Control", true}, {"Shift", true}});
  f.time.hold(true);  // no tail check falls due before the second press
  const auto released = f.clock.now();
  f.up("Shift");
  EXPECT_TRUE(f.release.pending());
  f.down("Shift");
  EXPECT_FALSE(f.release.pending()) << "the dictation waits for a tail the new recording records";
  f.time.hold(false);
  s.l->wait_for_background_work();
  ASSERT_EQ(f.audio.pause_times.size(), 1u);
  EXPECT_EQ(f.audio.pause_times[0], released);
  EXPECT_EQ(f.audio.silence_checks, 0);
  EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"start", "start"}));
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 2);
  ASSERT_EQ(f.audio.stops.size(), 1u);
  EXPECT_EQ(f.audio.stops[0], std::make_pair(std::string("shortcut release"), true));
  f.up("Shift");
}

// The application's start: the pill's page takes trigger events only some time after the listener
// runs. A chord held across that moment records from then on; one let go before it is told.
TEST(StateMachine, AChordHeldBeforeTheWidgetIsReadyRecordsOnceItIs) {
  Started s("Control+Shift", std::nullopt, false);
  auto& f = s.f;
  f.send({{"Control", true}, {"Shift", true}});
  s.l->wait_for_background_work();
  EXPECT_TRUE(s.l->push_to_talk_active());
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 0);
  EXPECT_TRUE(f.cues.played().empty()) << "a start cue for a recording that does not run";
  EXPECT_EQ(f.foreground.captures.load(), 1) << "the window of the press is the target";

  s.l->widget_ready();
  s.l->wait_for_background_work();
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 1);
  EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"start"}));
  f.up("Shift");
  s.l->wait_for_background_work();
  EXPECT_EQ(f.windows.count("push-to-talk-stop"), 1);
  EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(f.windows.count(kShortcutNotReadyEvent), 0);

  // Once ready, a press starts at once, and a later load of the page starts nothing of its own.
  f.down("Shift");
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 2);
  f.up("Shift");
  s.l->widget_ready();
  s.l->wait_for_background_work();
  EXPECT_EQ(f.windows.count("push-to-talk-start"), 2);
}

TEST(StateMachine, AChordEndedBeforeTheWidgetIsReadyIsToldOnceItIs) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, bool>> keys;
    std::chrono::seconds before_ready;
    int told;
  };
  const Case cases[] = {
      {"a press and release: told", {{"Control", true}, {"Shift", true}, {"Shift", false}}, std::chrono::seconds(1), 1},
      {"part of another shortcut: not told",
       {{"Control", true}, {"Shift", true}, {"KeyT", true}, {"KeyT", false}, {"Shift", false}},
       std::chrono::seconds(1), 0},
      {"long before the widget came: not told", {{"Control", true}, {"Shift", true}, {"Shift", false}},
       std::chrono::seconds(61), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started s("Control+Shift", std::nullopt, false);
    auto& f = s.f;
    for (const auto& [key, pressed] : c.keys) f.send({{key, pressed}});
    s.l->wait_for_background_work();
    EXPECT_TRUE(f.cues.played().empty()) << "a cue for a recording that never ran";
    f.clock.advance(c.before_ready);
    s.l->widget_ready();
    s.l->widget_ready();
    s.l->wait_for_background_work();
    EXPECT_EQ(f.windows.count(kShortcutNotReadyEvent), c.told);
    EXPECT_EQ(f.windows.count("push-to-talk-start"), 0);
  }
}

TEST(StateMachine, AToggleChordPressedBeforeTheWidgetIsReadyStartsOnceItIs) {
  Started s(std::nullopt, "Control+KeyR", false);
  auto& f = s.f;
  f.send({{"Control", true}, {"KeyR", true}, {"KeyR", false}});
  s.l->wait_for_background_work();
  EXPECT_TRUE(s.l->toggle_active());
  EXPECT_EQ(f.windows.count("toggle-recording-start"), 0);
  s.l->widget_ready();
  s.l->wait_for_background_work();
  EXPECT_EQ(f.windows.count("toggle-recording-start"), 1);
  EXPECT_EQ(f.cues.played(), (std::vector<std::string>{"start"}));
}

}  // namespace
}  // namespace zandrel::triggers
