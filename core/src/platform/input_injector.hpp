#pragma once
// Synthetic keyboard input for the paste keystroke, and the menu mask.
//
// `send_keys` sends the events in order and returns how many were sent; it stops at the first event the
// system refuses. `unread` says that the keys went out but the program in front cannot be known to have
// read them as they were meant (see below): the paste may not have happened. It does not repair a
// partial sequence itself: the caller (text delivery) sends the key-ups of the keys it pressed, so a
// refused event never leaves Ctrl held.
// `release_held_modifiers` sends a key-up for every modifier the user still holds physically (the
// chord's Ctrl, Shift, Alt or Super): a held Super or Alt turns the target's Ctrl+V into another
// shortcut and the paste silently does nothing. It returns how many key-ups it sent.
//
// Every key event sent is recorded in `injected_input_log()` inside an injection window, under the key
// name the chord logic uses (`key_name`), so the global key listener drops our own keys.
// Blocking and thread-safe; call from the blocking pool.
//
// Linux (X11): XTest key events (`XTestFakeKeyEvent`), flushed and synced with the server per call;
// held modifiers are read with `XQueryKeymap` and the modifier map. Key codes come from the keyboard
// map as it is at the call, so a layout switched since start is followed. A key the layout has no key
// for (the V of Ctrl+V in a Russian or Greek layout) is bound for the call onto its key on a US
// keyboard and the map put back once the window in front has read the keys (linux/x11/lent_key.hpp);
// such a call returns only then, in a few milliseconds for a program that keeps up. A busy one is
// waited for up to 5 s; one that has still not read them then (hung, stopped) gets the map back all
// the same, since the user's own key is lent meanwhile, and the call says `unread`.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

// `Mask` is a key nobody maps (no layout gives it a symbol, so no program binds it or types with it):
// pressed while a lone Alt or Super is held, it makes the release of that key no lone tap, so no menu
// bar or launcher opens on it. The key listener never sees it.
enum class Key { Control, Shift, Alt, Super, V, Insert, Mask };

struct KeyEvent {
  Key key;
  bool pressed;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

struct SentKeys {
  std::size_t count = 0;  // events sent, from the first
  bool unread = false;    // sent, but not read by the program in front while the keys meant what we sent
  friend bool operator==(const SentKeys&, const SentKeys&) = default;
};

// The chord logic's name of `key` ("Control", "Shift", "Alt", "Meta", "KeyV", "Insert"; "" for `Mask`).
std::string_view key_name(Key key);

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  virtual SentKeys send_keys(std::span<const KeyEvent> events) = 0;
  virtual std::size_t release_held_modifiers() = 0;
};

// XTest on the display (linux/x11/input_injector_x11.cpp). Unavailable without a display or without
// the XTEST extension.
Result<std::unique_ptr<InputInjector>> create_system_input_injector();

}  // namespace zandrel::platform
