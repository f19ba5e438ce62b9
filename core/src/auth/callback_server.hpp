#pragma once
// The one-shot loopback server behind "http://127.0.0.1:{port}/callback": its sockets and its accept
// loop. What a request means (callback_request.hpp reads its head, oauth_flow.hpp its query and state)
// and what is done with the callback (callback_task.hpp) live apart from it.
//
// Browser sign-in binds a `Listener` on 127.0.0.1 (a port the system picks); `accept_callback_request`
// waits (at most `CallbackServerSettings::deadline`) for one valid "GET /callback" whose only Host is
// 127.0.0.1 or localhost with that port and whose query carries the sign-in's state. Other requests get
// "400 Bad Request" / "Invalid auth callback", a callback with another state (a forged one, or a stale
// tab's) gets a 400 error page, and in both cases the wait goes on: no local process can end a sign-in
// it did not start.
//
// One server waits at a time: starting a new sign-in, or going back from one, ends the waiting server
// through its `CallbackServerStop` (its listener refuses connections from that moment on).
//
// Each connection is bounded: request line and header lines of at most 8 KiB, at most 100 header lines,
// 2 s per read and 3 s in all; over a limit it gets the 400 answer (or is closed when it stopped
// sending). The request body is never read. Up to `max_connections` (512) connections are served side
// by side on the loop's own thread, without a thread per connection, so slow or idle clients, hundreds
// of them, do not delay the browser's request; further connections wait in the listener's queue, each
// slot freed within the 3 s. The loop never holds more than half of the descriptors the process has
// left when it starts (its soft RLIMIT_NOFILE), so a crowd of local clients cannot take the
// descriptors the application's own files and windows need.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/callback_settings.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

namespace zandrel::auth::service {

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();

 private:
  int fd_ = -1;
};

// A TCP listener bound to 127.0.0.1.
class Listener {
 public:
  // Binds 127.0.0.1:0: "Failed to start callback server: {}", "Failed to get server port: {}".
  static Result<Listener> bind_loopback();
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int fd() const { return socket_.fd(); }
  void close() { socket_.close(); }

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
};

struct AcceptedCallback {
  std::string target;  // "/callback?…"
  Socket connection;
};

// Ends one callback server's wait from any thread. The listener it watches stops taking connections
// the moment `request` is called (new ones are refused, queued ones reset), and the accept loop
// returns at once. The owner of the listener registers it before the loop starts, so a stop that
// comes first still closes the listener at once; the loop forgets it before closing it.
class CallbackServerStop {
 public:
  explicit CallbackServerStop(int listener_fd = -1) : fd_(listener_fd) {}
  void request();
  [[nodiscard]] bool requested() const;
  // The accept loop, before it closes the listener.
  void forget_listener();

 private:
  mutable std::mutex mutex_;
  int fd_;
  bool requested_ = false;
};

// The accept loop: waits for the callback that carries `expected_state`. Closes the listener before
// it returns, in every case. `stop` (may be null) ends the wait early.
std::optional<AcceptedCallback> accept_callback_request(Listener& listener, std::uint16_t port,
                                                        std::string_view expected_state,
                                                        const CallbackServerSettings& settings, Clock& clock,
                                                        CallbackServerStop* stop = nullptr);

// How many connections the loop may hold at once: `setting`, but at most half of the descriptors the
// process has left under its soft limit (at least 1).
std::size_t connection_bound(std::size_t setting);

// One sign-in's server: its listener, the state its callback must carry, and what ends its wait
// (watching that listener). Dropped unrun, it lets the stop forget the listener before closing it, so a
// later stop never reaches a descriptor the number has passed on to.
struct CallbackServer {
  CallbackServer(Listener l, std::string s, std::shared_ptr<CallbackServerStop> st)
      : listener(std::move(l)), state(std::move(s)), stop(std::move(st)) {}
  ~CallbackServer() {
    if (stop) stop->forget_listener();
  }
  CallbackServer(CallbackServer&&) = default;
  CallbackServer& operator=(CallbackServer&&) = delete;

  Listener listener;
  std::string state;
  std::shared_ptr<CallbackServerStop> stop;
};

// Writes the whole text and closes the connection.
void write_callback_response(std::string_view response, Socket connection);

}  // namespace zandrel::auth::service
