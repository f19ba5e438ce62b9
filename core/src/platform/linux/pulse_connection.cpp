#include "platform/linux/pulse_connection.hpp"

#include <poll.h>

#include "base/c_callback.hpp"
#include "base/executor.hpp"
#include "platform/linux/pulse_library.hpp"

namespace zandrel::platform::pulse {

Result<std::unique_ptr<Connection>> Connection::open(const char* client_name, std::chrono::milliseconds timeout) {
  // libpulse is opened by the first connection; without it there is no sound server to talk to.
  if (const Status& loaded = pulse_library(); !loaded)
    return fail(Error("no sound server: " + loaded.error().text(), ErrorKind::Unavailable));
  std::unique_ptr<Connection> c(new Connection());
  c->mainloop_ = pa_mainloop_new();
  if (!c->mainloop_) return fail(Error(std::string("cannot create the sound server event loop"), ErrorKind::Unavailable));
  // The event thread polls with the lock released, so other threads can call in meanwhile.
  pa_mainloop_set_poll_func(
      c->mainloop_,
      [](pollfd* fds, unsigned long count, int timeout_ms, void* ud) noexcept {
        auto* self = static_cast<Connection*>(ud);
        self->unlock();
        const int rc = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
        // Taking the lock back can only fail if the system is out of resources: a failed poll ends the
        // event loop, and the thread with it.
        if (guard_c_callback("pulse event loop poll", [self] { self->lock(); })) return rc;
        self->lock_lost_ = true;
        return -1;
      },
      c.get());
  c->context_ = pa_context_new(pa_mainloop_get_api(c->mainloop_), client_name);
  if (!c->context_) return fail(Error(std::string("cannot create a sound server context"), ErrorKind::Unavailable));
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(Error(c->last_error(), ErrorKind::Unavailable));
  c->thread_ = std::thread([self = c.get()] { set_thread_name("zn-pulse"); self->run(); });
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
  if (!mainloop_) return;
  {
    std::lock_guard lock(mutex_);
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    quit_ = true;
    wake_thread();
  }
  if (thread_.joinable()) thread_.join();
  pa_mainloop_free(mainloop_);
}

void Connection::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (pa_mainloop_iterate(mainloop_, 1, nullptr) < 0) {
      if (lock_lost_) lock.release();  // the poll could not take the lock back: it is not held
      break;
    }
    ++passes_;
    wake_.notify_all();
    if (window_.count() > 0 && waiters_ == 0 && !quit_) {
      wake_.wait_for(lock, window_, [this] { return quit_ || waiters_ > 0 || window_.count() == 0; });
      // A pass reads one packet off the socket. The server sent one every few milliseconds during the
      // window: all of them are handled now, or the stream falls further behind with every window
      // (PipeWire's server then queues seconds of audio).
      if (!quit_ && !drain_pending()) {
        if (lock_lost_) lock.release();
        break;
      }
    }
  }
  wake_.notify_all();
}

bool Connection::drain_pending() {
  // Bounded: a source that is always ready (a deferred event) must not keep the thread here.
  for (int i = 0; i < kMaxDrainPasses; ++i) {
    const int dispatched = pa_mainloop_iterate(mainloop_, 0, nullptr);
    if (dispatched < 0) return false;
    ++passes_;
    if (dispatched == 0) break;
  }
  wake_.notify_all();
  return true;
}

void Connection::wake_thread() {
  pa_mainloop_wakeup(mainloop_);
  wake_.notify_all();
}

void Connection::set_coalescing(std::chrono::milliseconds window) {
  window_ = window;
  wake_thread();
}

bool Connection::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The event thread notifies `wake_` after every pass, and only its passes change what `done` reads.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ++waiters_;
  wake_.notify_all();  // ends a coalescing pause: the answer is handled as soon as it comes
  const bool ok = wake_.wait_until(mutex_, deadline, [&] { return done(); });
  --waiters_;
  return ok;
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
