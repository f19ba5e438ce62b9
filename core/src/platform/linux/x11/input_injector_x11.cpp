// Key injection through XTest on a private connection. Every event is recorded in the injected-input
// log before it goes out, inside one injection window per call, so the global key listener can drop
// the echo of our own keys.

#include "platform/linux/x11/x11_common.hpp"

#include <mutex>

#include "base/clock.hpp"
#include "platform/injected_input.hpp"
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
  }
  return NoSymbol;
}

bool is_lock(KeySym sym) {
  return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

class X11InputInjector final : public InputInjector {
 public:
  explicit X11InputInjector(Display* display) : display_(display) {}
  ~X11InputInjector() override { XCloseDisplay(display_); }
  X11InputInjector(const X11InputInjector&) = delete;
  X11InputInjector& operator=(const X11InputInjector&) = delete;

  std::size_t send_keys(std::span<const KeyEvent> events) override {
    std::lock_guard lock(mutex_);
    auto& log = injected_input_log();
    InjectionWindow window(log, SystemClock::instance());
    std::size_t sent = 0;
    for (const auto& e : events) {
      const KeySym sym = keysym_of(e.key);
      const KeyCode code = XKeysymToKeycode(display_, sym);
      if (code == 0) break;
      // Named the way the key listener names what it sees (x11_keys.hpp), so it can drop the echo.
      log.record(x11::name_of_keysym(sym).value_or(key_name(e.key)), e.pressed, SystemClock::instance().now());
      if (XTestFakeKeyEvent(display_, code, e.pressed ? True : False, CurrentTime) == 0) break;
      ++sent;
    }
    XSync(display_, False);
    return sent;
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
  std::mutex mutex_;
  Display* display_;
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
  return std::unique_ptr<InputInjector>(std::make_unique<X11InputInjector>(display));
}

}  // namespace zandrel::platform
