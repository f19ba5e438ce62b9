#pragma once
// One connection to the PulseAudio server with its own event thread (a threaded main loop). Never starts
// a server (no autospawn): with no server, connecting fails at once with the server's reason. Internal
// to the Linux platform layer.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace zandrel::platform::pulse {

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const char* client_name,
                                                  std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() { return context_; }
  pa_threaded_mainloop* mainloop() { return mainloop_; }

  // Main-loop lock; every call into the context or its streams happens under it.
  void lock() { pa_threaded_mainloop_lock(mainloop_); }
  void unlock() { pa_threaded_mainloop_unlock(mainloop_); }

  // With the lock held: waits (releasing the lock while sleeping) until `done()` or the timeout.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // With the lock held: runs an operation to completion; false on timeout (the operation is cancelled).
  bool finish(pa_operation* op, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

  [[nodiscard]] std::string last_error() const;
  [[nodiscard]] bool alive() const;

 private:
  Connection() = default;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

// A scoped hold of the main-loop lock.
class Lock {
 public:
  explicit Lock(Connection& c) : c_(c) { c_.lock(); }
  ~Lock() { c_.unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Connection& c_;
};

}  // namespace zandrel::platform::pulse
