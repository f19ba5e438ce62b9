#include "platform/linux/pulse_connection.hpp"

#include <thread>

namespace zandrel::platform::pulse {

Result<std::unique_ptr<Connection>> Connection::open(const char* client_name, std::chrono::milliseconds timeout) {
  std::unique_ptr<Connection> c(new Connection());
  c->mainloop_ = pa_threaded_mainloop_new();
  if (!c->mainloop_) return fail(Error(std::string("cannot create the sound server event loop"), ErrorKind::Unavailable));
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->mainloop_), client_name);
  if (!c->context_) return fail(Error(std::string("cannot create a sound server context"), ErrorKind::Unavailable));
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(Error(c->last_error(), ErrorKind::Unavailable));
  if (pa_threaded_mainloop_start(c->mainloop_) < 0)
    return fail(Error(std::string("cannot start the sound server event loop"), ErrorKind::Unavailable));
  Lock lock(*c);
  pa_context* ctx = c->context_;
  const bool settled = c->wait_until(
      [ctx] {
        auto s = pa_context_get_state(ctx);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      timeout);
  if (!settled) return fail(Error(std::string("Timeout"), ErrorKind::Timeout));
  if (pa_context_get_state(ctx) != PA_CONTEXT_READY) return fail(Error(c->last_error(), ErrorKind::Unavailable));
  return c;
}

Connection::~Connection() {
  if (mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    pa_threaded_mainloop_stop(mainloop_);  // joins the event thread
    pa_threaded_mainloop_free(mainloop_);
  }
}

bool Connection::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    lock();
  }
  return true;
}

bool Connection::finish(pa_operation* op, std::chrono::milliseconds timeout) {
  if (!op) return false;
  const bool done = wait_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeout);
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

std::string Connection::last_error() const {
  if (!context_) return "no sound server context";
  return pa_strerror(pa_context_errno(context_));
}

bool Connection::alive() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

}  // namespace zandrel::platform::pulse
