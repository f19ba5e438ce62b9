// Key injection through XTest on a private connection. Every event is recorded in the injected-input
// log before it goes out, inside one injection window per call, so the global key listener can drop
// the echo of our own keys. A key the layout lacks is lent a key code for the call (lent_key.hpp).

#include "platform/linux/x11/x11_common.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "platform/injected_input.hpp"
#include "platform/linux/x11/lend_guard.hpp"
#include "platform/linux/x11/lent_key.hpp"
#include "platform/linux/x11/window_ping.hpp"
#include "platform/linux/x11_keys.hpp"
#include "platform/input_injector.hpp"

namespace zandrel::platform {

namespace {

KeySym keysym_of(Key key) {
  switch (key) {
    case Key::Control: return XK_Control_L;
    case Key::Shift: return XK_Shift_L;
    case Key::Alt: return XK_Alt_L;
    case Key::Super: return XK_Super_L;
    case Key::V: return XK_v;
    case Key::Insert: return XK_Insert;
    case Key::Mask: return NoSymbol;
  }
  return NoSymbol;
}

constexpr std::string_view kLog = "zandrel_desktop_lib::injection::windows";

// How long the program in front is given to answer the ping after the keys (window_ping.hpp), and how
// long a lent key stays bound when the window takes no pings. A program busy for a moment (a long
// layout, a garbage collection) answers well within the limit; one that has not answered by then is
// as hung as window managers call a window that misses their pings, and the user's key is not kept
// from them any longer.
constexpr std::chrono::milliseconds kHandledLimit{5000};
constexpr std::chrono::milliseconds kUnpingedGrace{250};

// Where a key the layout lacks is lent from: the XKB name of its key on a US keyboard. Modifiers are
// never lent: a bound keysym does not make a key a modifier.
std::optional<std::string_view> home_key(Key key) {
  switch (key) {
    case Key::V: return "AB04";
    case Key::Insert: return "INS";
    case Key::Control:
    case Key::Shift:
    case Key::Alt:
    case Key::Super:
    case Key::Mask: return std::nullopt;
  }
  return std::nullopt;
}

// The key code that gives `sym` in the keyboard map as the server has it now (Xlib's own copy is
// never refreshed on this connection, which reads no events), preferring the lowest shift level in
// any group; 0 when no key gives it.
KeyCode current_keycode(XkbDescPtr xkb, KeySym sym) {
  if (xkb == nullptr) return 0;
  for (int level = 0; level < XkbMaxShiftLevel; ++level) {
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        if (group >= XkbKeyNumGroups(xkb, code) || level >= XkbKeyGroupWidth(xkb, code, group)) continue;
        if (XkbKeySymEntry(xkb, code, level, group) == sym) return static_cast<KeyCode>(code);
      }
    }
  }
  return 0;
}

// The highest key code the map gives no symbol at all: the mask key (input_injector.hpp). 0 when
// every key code has one.
KeyCode unmapped_keycode(XkbDescPtr xkb) {
  if (xkb == nullptr) return 0;
  for (int code = xkb->max_key_code; code >= xkb->min_key_code; --code) {
    bool symbol = false;
    for (int group = 0; group < XkbKeyNumGroups(xkb, code) && !symbol; ++group)
      for (int level = 0; level < XkbKeyGroupWidth(xkb, code, group) && !symbol; ++level)
        symbol = XkbKeySymEntry(xkb, code, level, group) != NoSymbol;
    if (!symbol) return static_cast<KeyCode>(code);
  }
  return 0;
}

bool is_lock(KeySym sym) {
  return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

class X11InputInjector final : public InputInjector {
 public:
  X11InputInjector(Display* display, std::unique_ptr<x11::LendGuard> guard)
      : display_(display), guard_(std::move(guard)) {}
  ~X11InputInjector() override {
    guard_.reset();
    XCloseDisplay(display_);
  }
  X11InputInjector(const X11InputInjector&) = delete;
  X11InputInjector& operator=(const X11InputInjector&) = delete;

  SentKeys send_keys(std::span<const KeyEvent> events) override {
    std::lock_guard lock(mutex_);
    auto& log = injected_input_log();
    XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    std::vector<Lent> lent;
    std::size_t sent = 0;
    {
      InjectionWindow window(log, SystemClock::instance());
      for (const auto& e : events) {
        const KeySym sym = keysym_of(e.key);
        const KeyCode code = keycode_for(xkb, e.key, sym, lent);
        if (code == 0) break;
        // Named the way the key listener names what it sees (x11_keys.hpp), so it can drop the echo. The
        // mask key has no name: the listener never reports it, and an entry could swallow a real key.
        if (e.key != Key::Mask)
          log.record(x11::name_of_keysym(sym).value_or(key_name(e.key)), e.pressed, SystemClock::instance().now());
        if (XTestFakeKeyEvent(display_, code, e.pressed ? True : False, CurrentTime) == 0) break;
        ++sent;
      }
      XSync(display_, False);
    }
    if (xkb != nullptr) XkbFreeKeyboard(xkb, 0, True);
    // A lent key goes back only once the program in front has read the keys: it reads the changed map
    // when it translates them, and would read the restored one if we were quicker. A program that has
    // not read them by the limit will, but as whatever the user's key means: the paste is not done.
    bool unread = false;
    if (!lent.empty() && sent > 0) {
      const auto handled = x11::wait_until_handled(display_, ++pings_, kHandledLimit);
      if (handled == x11::Handled::NotAsked) SystemClock::instance().sleep_for(kUnpingedGrace);
      if (handled == x11::Handled::Unanswered) {
        log::warn(kLog, "The window in front did not read the paste keys within {}ms; the lent key goes back",
                  kHandledLimit.count());
        unread = true;
      }
    }
    return {sent, unread};
  }

  std::size_t release_held_modifiers() override {
    std::lock_guard lock(mutex_);
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    auto& log = injected_input_log();
    InjectionWindow window(log, SystemClock::instance());
    std::size_t released = 0;
    for (int code = 8; code < 256; ++code) {
      if ((keys[code / 8] & (1 << (code % 8))) == 0) continue;
      const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
      if (!IsModifierKey(sym) || is_lock(sym)) continue;  // Caps Lock, Num Lock and the like stay as they are
      // Only keys the listener names get an entry: any other entry could swallow a real key event.
      if (auto name = x11::name_of_keysym(sym)) log.record(*name, false, SystemClock::instance().now());
      if (XTestFakeKeyEvent(display_, static_cast<unsigned int>(code), False, CurrentTime) != 0) ++released;
    }
    XSync(display_, False);
    return released;
  }

 private:
  struct Lent {
    Key key;
    x11::LentKey binding;
  };

  // The key code of `key` for this call, lending one when the layout has no key for it.
  KeyCode keycode_for(XkbDescPtr xkb, Key key, KeySym sym, std::vector<Lent>& lent) {
    if (key == Key::Mask) return unmapped_keycode(xkb);
    for (const auto& l : lent)
      if (l.key == key) return l.binding.code();
    if (const KeyCode code = current_keycode(xkb, sym)) return code;
    const auto home = home_key(key);
    if (!home) return 0;
    auto binding = x11::LentKey::lend(display_, sym, *home, *guard_);
    if (!binding) {
      log::warn(kLog, "The keyboard layout has no key for {} and no key code could be lent to it",
                XKeysymToString(sym));
      return 0;
    }
    log::info(kLog, "The keyboard layout has no key for {}: key code {} lent to it for this keystroke",
              XKeysymToString(sym), binding->code());
    lent.push_back({key, std::move(*binding)});
    return lent.back().binding.code();
  }

  std::mutex mutex_;
  Display* display_;
  std::unique_ptr<x11::LendGuard> guard_;
  long pings_ = 0x5a4e0000;  // the tag of the last ping (window_ping.hpp)
};

}  // namespace

Result<std::unique_ptr<InputInjector>> create_system_input_injector() {
  ZN_TRY_ASSIGN(Display* display, x11::open_display());
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
    XCloseDisplay(display);
    return fail("the X server has no XTEST extension", ErrorKind::Unavailable);
  }
  // A run that ended inside a paste may have left a key lent: it goes back before this run pastes.
  x11::repair_lent_key(display);
  return std::unique_ptr<InputInjector>(std::make_unique<X11InputInjector>(display, x11::LendGuard::create(display)));
}

}  // namespace zandrel::platform
