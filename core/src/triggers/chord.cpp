/*
 * Turns key-down and key-up events into start, stop, discard and mask requests by updating the set
 * of held keys and comparing both chords with it. `judge_key` keeps all its memory in the
 * `ChordState` passed in, so events have to arrive one at a time and in the order they happened.
 */
#include "triggers/chord.hpp"

#include <algorithm>

namespace zandrel::triggers {
namespace {

bool has(const Combo& combo, std::string_view name) {
  return std::find(combo.begin(), combo.end(), name) != combo.end();
}

}  // namespace

bool is_menu_key(std::string_view key) { return key == "Meta" || key == "Alt"; }

bool chord_fully_held(const Combo& combo, const std::set<std::string>& pressed) {
  return !combo.empty() &&
         std::all_of(combo.begin(), combo.end(), [&](const std::string& k) { return pressed.contains(k); });
}

ChordStep judge_key(ChordState& state, const Chords& chords, std::string_view key, bool pressed) {
  ChordStep step;
  const Combo& ptt = chords.push_to_talk;
  const Combo& toggle = chords.toggle_recording;
  if (ptt.empty() && toggle.empty()) return step;

  // Taken before `pressed` changes below, so that the flip can tell the completing press from an
  // auto-repeat. With Control+Space, a repeat of Space finds the chord held both before and after,
  // and flips nothing.
  const bool toggle_was_held = chord_fully_held(toggle, state.pressed);
  // Only a fresh press counts: the auto-repeat of a key held since before the chord is none.
  if (pressed && state.push_to_talk_active && !state.pressed.contains(std::string(key)) && !has(ptt, key) &&
      !has(toggle, key))
    state.push_to_talk_shortcut = true;
  if (pressed) {
    state.pressed.emplace(key);
  } else {
    state.pressed.erase(std::string(key));
  }
  const auto& held = state.pressed;

  const auto holds_menu_key = [&](const Combo& combo) {
    return chord_fully_held(combo, held) && std::any_of(combo.begin(), combo.end(), is_menu_key);
  };
  if (!pressed && is_menu_key(key)) {
    // The release of either menu key re-arms the mask, even of one that is in neither chord.
    state.mask_sent = false;
  } else if (pressed && (holds_menu_key(ptt) || holds_menu_key(toggle))) {
    if (!state.mask_sent) step.send_menu_mask = true;
    state.mask_sent = true;
  }

  if (!ptt.empty()) {
    if (chord_fully_held(ptt, held)) {
      if (!state.push_to_talk_active) {
        step.push_to_talk = TriggerChange::Start;
        state.push_to_talk_shortcut = false;
      }
      state.push_to_talk_active = true;
    } else if (state.push_to_talk_active) {
      state.push_to_talk_active = false;
      // The mark outlasts the foreign key: with Alt as the chord, Alt down, Tab down, Tab up, Alt
      // up still ends as Discard.
      step.push_to_talk = state.push_to_talk_shortcut ? TriggerChange::Discard : TriggerChange::Stop;
    }
  }

  if (pressed && chord_fully_held(toggle, held) && !toggle_was_held) {
    state.toggle_active = !state.toggle_active;
    step.toggle = state.toggle_active ? TriggerChange::Start : TriggerChange::Stop;
  }
  return step;
}

}  // namespace zandrel::triggers
