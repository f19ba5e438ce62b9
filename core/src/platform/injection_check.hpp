#pragma once
// Whether text can be delivered into other applications: the question the permission status asks
// before dictation is offered. The answer is read afresh on every call and never cached, so a display
// that comes or goes is seen at the next check.
//
// `injection_available` blocks (it may talk to the display server); call it from the blocking pool.
// It never throws on its own account and is safe to call from several threads at once.
//
// Linux (X11): true when the X display named by $DISPLAY can be opened and offers the XTEST extension,
// which the paste keystroke needs; the connection is closed again before returning.

#include <memory>

namespace zandrel::platform {

class InjectionCheck {
 public:
  virtual ~InjectionCheck() = default;
  virtual bool injection_available() = 0;
};

// The system's check (linux/x11/injection_check_x11.cpp).
std::unique_ptr<InjectionCheck> create_system_injection_check();

}  // namespace zandrel::platform
