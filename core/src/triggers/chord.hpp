#pragma once
// The chord judgement: one key event against the push-to-talk and toggle-recording chords, as a pure
// step over the keys held and the two trigger flags. It does nothing itself; it says what the event
// asks for, and the state machine (state_machine.hpp) acts on it.
//
// The rules: the keys held are a set (the repeated releases X delivers for modifiers change nothing);
// push-to-talk starts when its whole chord is held and stops when any of its keys goes up; toggle
// recording flips on a fresh full press of its chord (auto-repeat and key-ups never toggle); the menu
// mask is asked for once while a chord with a menu key is fully held and again only after that key has
// gone up. The menu keys are "Meta" (a lone tap opens the Start menu or the desktop's launcher) and "Alt"
// (a lone tap gives the focused window's menu bar the keyboard, where the paste's V then opens View).
// With neither chord set, an event changes nothing at all.
//
// Push-to-talk stays active while other keys are pressed, but a fresh press of a key in neither chord
// while it is held makes the recording part of another shortcut (Alt+Tab with the single key Alt,
// Ctrl+Super+Left with the default chord): its end is then a `Discard`, never a dictation. A mouse
// button counts as such a key (Alt+drag moves a window, Alt+click is the application's), unless it is
// in the chord itself (Mouse4 or Mouse5 push-to-talk).

#include <set>
#include <string>
#include <string_view>

#include "triggers/key_names.hpp"

namespace zandrel::triggers {

struct Chords {
  Combo push_to_talk;
  Combo toggle_recording;
};

struct ChordState {
  std::set<std::string> pressed;
  bool push_to_talk_active = false;
  bool toggle_active = false;
  bool mask_sent = false;
  // A key in neither chord went down while push-to-talk was held; cleared when push-to-talk starts.
  bool push_to_talk_shortcut = false;
};

// Discard: push-to-talk ends, and what it recorded belongs to another shortcut, not to a dictation.
enum class TriggerChange { None, Start, Stop, Discard };

// What one event asks for, in the order the state machine carries it out.
struct ChordStep {
  bool send_menu_mask = false;
  TriggerChange push_to_talk = TriggerChange::None;
  TriggerChange toggle = TriggerChange::None;

  friend bool operator==(const ChordStep&, const ChordStep&) = default;
};

// Applies the key event to `state` and says what it asks for.
ChordStep judge_key(ChordState& state, const Chords& chords, std::string_view key, bool pressed);

// "Meta" and "Alt": keys whose lone tap opens a menu, masked while a chord holds them.
bool is_menu_key(std::string_view key);

// Every key of the combo is in `pressed` (an empty combo never is).
bool chord_fully_held(const Combo& combo, const std::set<std::string>& pressed);

}  // namespace zandrel::triggers
