#pragma once
// The one-shot loopback server behind "http://127.0.0.1:{port}/callback", and the callback links of
// the URL scheme ("zandrel://auth/callback?…").
//
// Browser sign-in binds a `Listener` on 127.0.0.1 (a port the system picks) and hands it to
// `start_callback_server`, whose task waits (at most `CallbackServerSettings::deadline`) for one valid
// "GET /callback" whose Host is 127.0.0.1 or localhost with that port. Other requests get
// "400 Bad Request" / "Invalid auth callback" and the wait goes on. The valid request is answered with
// the signed-in page before anything else happens; then the callback is turned into the link
// "zandrel://auth/callback?{query}", completed with `AuthService::handle_auth_callback`, the new state
// is emitted (`auth-state-changed`) and, in every case, the link goes to the windows (`deep-link-open`).
//
// Each connection is bounded: request line and header lines of at most 8 KiB, at most 100 header lines,
// 2 s per read and 10 s in all; over a limit it gets the 400 answer (or is closed when it stopped
// sending). The request body is never read. Up to `max_connections` (16) connections are served side by
// side on the loop's own thread, without a thread per connection, so a slow or idle client does not
// delay the browser's request; further connections wait in the listener's queue.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/service.hpp"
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

// The accept loop. Closes the listener before it returns, in every case. `stop` (may be null) ends the
// wait early.
std::optional<AcceptedCallback> accept_callback_request(Listener& listener, std::uint16_t port,
                                                        const CallbackServerSettings& settings, Clock& clock,
                                                        const std::atomic<bool>* stop = nullptr);

// Writes the whole text and closes the connection.
void write_callback_response(std::string_view response, Socket connection);

// "HTTP/1.1 400 Bad Request…Invalid auth callback" and the signed-in page answer, byte for byte.
std::string refusal_response();
std::string signed_in_page();
std::string success_response();

// The callback values of a "zandrel://auth/callback?…" (or "zandrel-dev://…") link; none unless the
// link has `code` or `desktopCode`.
std::optional<AuthCallbackParams> parse_callback_deep_link(std::string_view link);

// "{part before the first ?}?<redacted>", or the text unchanged when it has no "?".
std::string redact_query(std::string_view text);

bool is_expected_callback_failure(std::string_view error);
// Breadcrumb "auth.callback_expected_failure" with `reason` no_pending_flow or http_or_server_failure.
void report_expected_callback_failure(std::string_view error);

// The callback task of one sign-in: waits, answers, completes the sign-in and tells the windows.
void run_callback_server(const AuthApp& app, const SharedAuthService& auth, Listener listener);
// Starts run_callback_server on `app.tasks` (or a thread of its own) and returns at once.
void start_callback_server(const AuthApp& app, const SharedAuthService& auth, Listener listener);

}  // namespace zandrel::auth::service
