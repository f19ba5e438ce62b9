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
// destruction; the guard (lend_guard.hpp) is armed before the change goes out and disarmed once it is
// back, so a process that dies inside the lend still gives the key back. Other programs read the
// changed keymap when they next translate a key, so the binding must outlive the moment the target
// handles the keystroke: `wait_until_handled` (window_ping.hpp) runs before the key is given back.
// Use on the injector's own connection, under its lock.

#include "platform/linux/x11/x11_common.hpp"

#include <optional>
#include <string_view>

#include "platform/linux/x11/lend_guard.hpp"

namespace zandrel::platform::x11 {

class LentKey {
 public:
  // Binds `keysym` onto the key named `home` (an XKB key name such as "AB04"), else onto a key code
  // without symbols; none when the keyboard has neither or the server refused the change. `guard`
  // outlives the binding.
  static std::optional<LentKey> lend(Display* display, KeySym keysym, std::string_view home, LendGuard& guard);

  LentKey(LentKey&& other) noexcept;
  LentKey& operator=(LentKey&&) = delete;
  LentKey(const LentKey&) = delete;
  LentKey& operator=(const LentKey&) = delete;
  ~LentKey();

  [[nodiscard]] KeyCode code() const { return code_; }

 private:
  LentKey(Display* display, XkbDescPtr xkb, KeyCode code, KeyEntry saved, LendGuard& guard)
      : display_(display), xkb_(xkb), code_(code), saved_(std::move(saved)), guard_(&guard) {}

  Display* display_ = nullptr;
  XkbDescPtr xkb_ = nullptr;  // the keyboard's map as read when lending; owned
  KeyCode code_ = 0;
  KeyEntry saved_;
  LendGuard* guard_ = nullptr;
};

}  // namespace zandrel::platform::x11
