#include "platform/linux/x11_error_trap.hpp"

#include <mutex>

namespace zandrel::platform::x11 {
namespace {

std::mutex g_trap_mutex;
Display* g_trapped_display = nullptr;
TrappedError g_first_error;
XErrorHandler g_previous = nullptr;

int trap_handler(Display* display, XErrorEvent* event) noexcept {
  try {
    if (display == g_trapped_display) {
      if (g_first_error.error_code == 0) {
        g_first_error.error_code = event->error_code;
        g_first_error.request_code = event->request_code;
      }
      return 0;
    }
    if (g_previous) return g_previous(display, event);
  } catch (...) {
  }
  return 0;
}

// True when the server has answered every request sent on `display` so far, so no error of theirs can
// still arrive. A request with a reply (a property read, window attributes) leaves the connection so;
// one without (a sent event, a property change) needs a round trip first.
bool all_answered(Display* display) { return XNextRequest(display) - 1 == XLastKnownRequestProcessed(display); }

}  // namespace

TrappedError trap_errors(Display* display, const std::function<void()>& requests) {
  std::lock_guard lock(g_trap_mutex);
  // Errors of earlier requests are not ours to catch. Each round trip saved here counts: delivery
  // makes a dozen trapped queries between a transcript and its paste.
  if (!all_answered(display)) XSync(display, False);
  g_trapped_display = display;
  g_first_error = {};
  g_previous = XSetErrorHandler(trap_handler);
  try {
    requests();
  } catch (...) {
  }
  if (!all_answered(display)) XSync(display, False);
  XSetErrorHandler(g_previous);
  g_previous = nullptr;
  g_trapped_display = nullptr;
  return g_first_error;
}

namespace {
void on_connection_lost(Display*, void* flag) noexcept {
  // Returning from here leaves the connection dead instead of ending the process.
  if (flag) *static_cast<bool*>(flag) = true;
}
}  // namespace

void survive_connection_loss(Display* display, bool* connection_lost) {
  XSetIOErrorExitHandler(display, on_connection_lost, connection_lost);
}

}  // namespace zandrel::platform::x11
