// The injection check on X11: a display we can reach, with the XTEST extension the paste keystroke
// goes through. One short-lived connection per check.

#include "platform/linux/x11/x11_common.hpp"

#include "platform/injection_check.hpp"

namespace zandrel::platform {

namespace {

class X11InjectionCheck final : public InjectionCheck {
 public:
  bool injection_available() override {
    auto display = x11::open_display();
    if (!display) return false;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    const bool xtest = XTestQueryExtension(*display, &event_base, &error_base, &major, &minor) != 0;
    XCloseDisplay(*display);
    return xtest;
  }
};

}  // namespace

std::unique_ptr<InjectionCheck> create_system_injection_check() { return std::make_unique<X11InjectionCheck>(); }

}  // namespace zandrel::platform
