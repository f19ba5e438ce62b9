#pragma once
// One connection to the PulseAudio server with its own event thread. Never starts a server (no
// autospawn): with no server, connecting fails at once with the server's reason. Internal to the Linux
// platform layer.
//
// The event thread runs a plain pa_mainloop under a recursive lock that it releases while it polls (what
// pa_threaded_mainloop does), and can coalesce wake-ups: with a coalescing window set, after handling
// what woke it the thread sleeps for the window, then handles everything the server sent meanwhile in
// one wake-up (one main-loop pass reads only one packet off the socket, so it runs passes until nothing
// is left). A recording stream gets a packet every few milliseconds; while nobody listens to its
// samples, batching them cuts the thread's wake-ups (its CPU use) tenfold. Callers
// waiting for an operation (`wait_until`, `finish`) are never held up by the window, and sleep until a
// pass of the event thread may have answered them.

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

  // Main-loop lock (recursive); every call into the context or its streams happens under it. Callbacks
  // run on the event thread with it held.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

  // Sets the coalescing window (zero: handle everything at once). With the lock held; from any thread.
  void set_coalescing(std::chrono::milliseconds window);

  // With the lock held: waits (releasing the lock while sleeping) until `done()` or the timeout.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // With the lock held: runs an operation to completion; false on timeout (the operation is cancelled).
  bool finish(pa_operation* op, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

  [[nodiscard]] std::string last_error() const;
  [[nodiscard]] bool alive() const;

 private:
  Connection() = default;
  void run();
  // On the event thread, with the lock held: handles everything already pending without waiting for
  // more; false when the main loop failed.
  bool drain_pending();
  void wake_thread();

  static constexpr int kMaxDrainPasses = 1024;

  std::recursive_mutex mutex_;
  std::condition_variable_any wake_;   // interrupts the coalescing sleep; signals finished passes
  pa_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::thread thread_;
  bool quit_ = false;
  bool lock_lost_ = false;  // the poll function failed to take the lock back (the thread then ends)
  std::chrono::milliseconds window_{0};
  int waiters_ = 0;         // callers in wait_until: no coalescing while any waits
  std::uint64_t passes_ = 0;  // finished main-loop passes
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
