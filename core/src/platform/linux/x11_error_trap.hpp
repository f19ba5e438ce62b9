#pragma once
// Catching the X errors of a few requests. Xlib's error handler is process-wide, so a trap takes a
// process-wide mutex, installs its handler, runs the requests, waits for the server's answer (XSync,
// skipped where the requests' own replies show every request answered) and puts the previous handler
// back before it lets the next trap in. Errors of other connections that
// arrive meanwhile go to the previous handler, as they would have without the trap.

#include "platform/linux/xlib.hpp"

#include <functional>

namespace zandrel::platform::x11 {

struct TrappedError {
  int error_code = 0;  // 0: no error; otherwise the first error's code (BadAccess, BadValue, …)
  int request_code = 0;
};

// Runs `requests` (Xlib calls on `display`) and returns the first error they caused.
TrappedError trap_errors(Display* display, const std::function<void()>& requests);

// Makes a lost connection end only the calls on `display` instead of the process (libX11 1.7.1 and
// later); the thread notices through `connection_lost`.
void survive_connection_loss(Display* display, bool* connection_lost);

}  // namespace zandrel::platform::x11
