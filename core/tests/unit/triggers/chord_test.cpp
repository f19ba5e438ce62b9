// The chord judgement on its own: key sequences against the two chords, and what each event asks for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "triggers/chord.hpp"

namespace zandrel::triggers {
namespace {

// Short names keep the event tables below readable: a row can say Start or Discard without the
// enum's name in front.
constexpr auto None = TriggerChange::None;
constexpr auto Start = TriggerChange::Start;
constexpr auto Stop = TriggerChange::Stop;
constexpr auto Discard = TriggerChange::Discard;

// One key transition and the answer it must produce. A second press without a release in between
// stands for auto-repeat, and a second release for a repeated key-up.
struct Event {
  // Handed to judge_key as it stands, while the chord texts go through parse_combo first. Write
  // the name a combo would hold, for example LeftArrow and not ArrowLeft.
  const char* key;
  bool pressed;
  ChordStep expected;
};

// A whole key sequence with its two chords. The events build on each other, so adding or moving
// one can change the expected step of those after it as well as the end state.
struct Case {
  const char* name;
  const char* ptt;
  const char* toggle;
  std::vector<Event> events;
  ChordState end;  // the keys held and the flags after the last event
};

// Puts the arguments in another order than ChordStep, whose first member is the mask, so that the
// rarer values can be left off. step(Start, None, true) becomes {true, Start, None}, and
// step(None) means that the event asks for nothing.
ChordStep step(TriggerChange ptt, TriggerChange toggle = None, bool mask = false) { return ChordStep{mask, ptt, toggle}; }

// Push-to-talk follows the hold: Start when the chord is complete, then Stop at the first chord
// key up, or Discard if a foreign key or button went down meanwhile. The toggle flips only on a
// fresh full press: after Control+KeyR has given Start, letting go changes nothing and the next
// full press gives Stop.
TEST(ChordJudgement, KeySequences) {
  // Rows whose end state lists three flags leave the fourth, push_to_talk_shortcut, at its
  // default. Spell it out where a row is about shortcuts, since that flag decides between Stop and
  // Discard.
  const Case cases[] = {
      {"push-to-talk starts once, auto-repeat changes nothing, any chord key up stops it",
       "Control+Shift", "",
       {{"Control", true, step(None)}, {"Shift", true, step(Start)}, {"Shift", true, step(None)},
        {"Control", false, step(Stop)}, {"Shift", false, step(None)}},
       {{}, false, false, false}},
      {"extra keys while held neither start nor stop; keys outside the chords are kept",
       "Control+Shift", "",
       {{"KeyQ", true, step(None)}, {"Control", true, step(None)}, {"Shift", true, step(Start)},
        {"KeyX", true, step(None)}, {"KeyX", false, step(None)}},
       {{"Control", "KeyQ", "Shift"}, true, false, false, true}},
      {"Alt+Tab and Alt+F4 with the single key Alt: the release discards, the next press dictates",
       "Alt", "",
       {{"Alt", true, step(Start, None, true)}, {"Tab", true, step(None)}, {"Tab", false, step(None)}, {"Tab", true, step(None)},
        {"Tab", false, step(None)}, {"Alt", false, step(Discard)}, {"Alt", true, step(Start, None, true)},
        {"F4", true, step(None)}, {"Alt", false, step(Discard)}, {"F4", false, step(None)},
        {"Alt", true, step(Start, None, true)}, {"Alt", false, step(Stop)}},
       {{}, false, false, false, false}},
      {"Ctrl+Super+Left with the default chord discards",
       "Control+Meta", "",
       {{"Control", true, step(None)}, {"Meta", true, step(Start, None, true)}, {"LeftArrow", true, step(None)},
        {"LeftArrow", false, step(None)}, {"Meta", false, step(Discard)}},
       {{"Control"}, false, false, false, true}},
      {"Alt+drag and Alt+click with the single key Alt: the release discards",
       "Alt", "",
       {{"Alt", true, step(Start, None, true)}, {"MouseLeft", true, step(None)}, {"MouseLeft", false, step(None)},
        {"Alt", false, step(Discard)}, {"Alt", true, step(Start, None, true)}, {"MouseRight", true, step(None)},
        {"MouseRight", false, step(None)}, {"Alt", false, step(Discard)}},
       {{}, false, false, false, true}},
      {"a side button during a keyboard chord discards", "Control+Shift", "",
       {{"Control", true, step(None)}, {"Shift", true, step(Start)}, {"Mouse4", true, step(None)},
        {"Mouse4", false, step(None)}, {"Shift", false, step(Discard)}},
       {{"Control"}, false, false, false, true}},
      {"a mouse button that is the chord, or part of it, dictates", "Mouse4", "",
       {{"Mouse4", true, step(Start)}, {"Mouse4", false, step(Stop)}},
       {{}, false, false, false, false}},
      {"a button held since before the chord is no shortcut", "Alt", "",
       {{"MouseLeft", true, step(None)}, {"Alt", true, step(Start, None, true)}, {"Alt", false, step(Stop)},
        {"MouseLeft", false, step(None)}},
       {{}, false, false, false, false}},
      {"a key held since before the chord, and its auto-repeat, is no shortcut",
       "Alt", "",
       {{"Shift", true, step(None)}, {"Alt", true, step(Start, None, true)}, {"Shift", true, step(None)},
        {"Alt", false, step(Stop)}},
       {{"Shift"}, false, false, false, false}},
      {"a key of the toggle chord is no shortcut",
       "Control+Shift", "Control+KeyR+Shift",
       {{"Control", true, step(None)}, {"Shift", true, step(Start)}, {"KeyR", true, step(None, Start)},
        {"Shift", false, step(Stop)}},
       {{"Control", "KeyR"}, false, true, false, false}},
      {"X repeats modifier releases: a second release changes nothing",
       "Control+Shift", "",
       {{"Control", true, step(None)}, {"Shift", true, step(Start)}, {"Shift", false, step(Stop)},
        {"Shift", false, step(None)}},
       {{"Control"}, false, false, false}},
      {"toggle flips on a fresh full press only: auto-repeat and key-ups never toggle",
       "", "Control+KeyR",
       {{"Control", true, step(None)}, {"KeyR", true, step(None, Start)}, {"KeyR", true, step(None)},
        {"KeyR", false, step(None)}, {"Control", false, step(None)}, {"Control", true, step(None)},
        {"KeyR", true, step(None, Stop)}},
       {{"Control", "KeyR"}, false, false, false}},
      {"a toggle chord containing the push-to-talk chord starts both",
       "Control+Shift", "Control+KeyR+Shift",
       {{"Control", true, step(None)}, {"Shift", true, step(Start)}, {"KeyR", true, step(None, Start)}},
       {{"Control", "KeyR", "Shift"}, true, true, false}},
      {"the menu mask is asked for once while a chord with Meta is held, again after Meta went up",
       "Control+Meta", "",
       {{"Control", true, step(None)}, {"Meta", true, step(Start, None, true)}, {"Meta", true, step(None)},
        {"Meta", false, step(Stop)}, {"Meta", true, step(Start, None, true)}},
       {{"Control", "Meta"}, true, false, true}},
      {"a lone Alt is masked once per hold, like Meta", "Alt", "",
       {{"Alt", true, step(Start, None, true)}, {"Alt", true, step(None)}, {"Alt", false, step(Stop)},
        {"Alt", true, step(Start, None, true)}},
       {{"Alt"}, true, false, true}},
      {"a toggle chord with Alt is masked too", "", "Alt+Shift",
       {{"Shift", true, step(None)}, {"Alt", true, step(None, Start, true)}, {"Shift", false, step(None)},
        {"Alt", false, step(None)}},
       {{}, false, true, false}},
      {"Alt in no chord: no mask", "Control+Shift", "",
       {{"Alt", true, step(None)}, {"Control", true, step(None)}, {"Shift", true, step(Start)}},
       {{"Alt", "Control", "Shift"}, true, false, false}},
      {"Meta in no chord: no mask", "Control+Shift", "",
       {{"Meta", true, step(None)}, {"Control", true, step(None)}, {"Shift", true, step(Start)}},
       {{"Control", "Meta", "Shift"}, true, false, false}},
      {"no chord at all: nothing is kept", "", "", {{"Control", true, step(None)}}, {{}, false, false, false}},
  };
  for (const Case& c : cases) {
    // Names the row in each failure message, as all rows share the same expectations.
    SCOPED_TRACE(c.name);
    // An empty text parses to an empty combo, which is how a row says that this chord is not set.
    // With both empty, even the held keys are not recorded, as the last row checks.
    const Chords chords{parse_combo(c.ptt), parse_combo(c.toggle)};
    // A fresh state for each row, so no held key or flag leaks from one sequence into the next.
    ChordState state;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const Event& e = c.events[i];
      // judge_key both answers and updates the state, so it must run exactly once per event and in
      // order. EXPECT lets the sequence go on after a mismatch; the first failing event is the one
      // to look at, since later ones may only follow from it.
      EXPECT_EQ(judge_key(state, chords, e.key, e.pressed), e.expected) << "event " << i << ": " << e.key;
    }
    // The expected keys are listed alphabetically, not in the order pressed: in the second row
    // KeyQ goes down first but stands after Control.
    EXPECT_EQ(state.pressed, c.end.pressed);
    EXPECT_EQ(state.push_to_talk_active, c.end.push_to_talk_active);
    // Outlives the keys, unlike the push-to-talk flag: in the Alt+Shift row both keys are up at
    // the end and the toggle is still on.
    EXPECT_EQ(state.toggle_active, c.end.toggle_active);
    // Keeps the mask to one request per hold. With Control+Meta, the first Meta press asks for it,
    // its auto-repeat does not, the release clears the flag and the next press asks again.
    EXPECT_EQ(state.mask_sent, c.end.mask_sent);
    // Still true after a Discard, as in the Control+Meta row, so the next Start has to clear it.
    // The Alt+Tab row shows this: two discarded holds, then a plain press and release of Alt that
    // gives Stop and ends with false.
    EXPECT_EQ(state.push_to_talk_shortcut, c.end.push_to_talk_shortcut);
  }
}

}  // namespace
}  // namespace zandrel::triggers
