#pragma once
// A key code lent to a keysym the keyboard layout lacks, for the time of one keystroke.
//
// A layout without Latin letters (Russian alone, Greek, Hebrew, …) has no key for "v" in any group, so
// the paste keystroke Ctrl+V has no key code to go out on. `LentKey::lend` binds the keysym (with its
// upper-case form on the shifted level) onto the key that carries it on a US keyboard (the V key, XKB
// name "AB04", whatever the layout puts there) or, when the keyboard has no key of that name, onto a
// key code without symbols. The home position matters: toolkits that read the keymap
// (GTK, Qt, Firefox) see the keysym itself, and programs that keep the layout they read at start
// (Chromium) fall back to the physical key's US meaning, which is V again on the V key.
//
// The binding changes only that key's symbols and types through XKB and is put back exactly on
// destruction. Other programs read the changed keymap when they next translate a key, so the binding
// must outlive the moment the target handles the keystroke: `wait_until_handled` (window_ping.hpp)
// runs before the key is given back. Use on the injector's own connection, under its lock.

#include "platform/linux/x11/x11_common.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace zandrel::platform::x11 {

class LentKey {
 public:
  // Binds `keysym` onto the key named `home` (an XKB key name such as "AB04"), else onto a key code
  // without symbols; none when the keyboard has neither or the server refused the change.
  static std::optional<LentKey> lend(Display* display, KeySym keysym, std::string_view home);

  LentKey(LentKey&& other) noexcept;
  LentKey& operator=(LentKey&&) = delete;
  LentKey(const LentKey&) = delete;
  LentKey& operator=(const LentKey&) = delete;
  ~LentKey();

  [[nodiscard]] KeyCode code() const { return code_; }

 private:
  struct Saved {
    unsigned char group_info = 0;
    unsigned char width = 0;
    int types[XkbNumKbdGroups] = {};
    std::vector<KeySym> syms;
  };
  LentKey(Display* display, XkbDescPtr xkb, KeyCode code, Saved saved)
      : display_(display), xkb_(xkb), code_(code), saved_(std::move(saved)) {}

  Display* display_ = nullptr;
  XkbDescPtr xkb_ = nullptr;  // the keyboard's map as read when lending; owned
  KeyCode code_ = 0;
  Saved saved_;
};

}  // namespace zandrel::platform::x11
