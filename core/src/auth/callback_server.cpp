#include "auth/callback_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "auth/callback_pages.hpp"
#include "auth/callback_request.hpp"
#include "auth/oauth_flow.hpp"
#include "base/log.hpp"

namespace zandrel::auth::service {
namespace {

using steady = std::chrono::steady_clock;

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t chunk = std::min<std::size_t>(bytes.size(), 2147483647u);
    ssize_t n = ::send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      log::warn(kLogTarget, "Failed to write auth callback response: {}", os_error(errno));
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The descriptors this process has open now.
std::size_t open_descriptor_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the directory's own descriptor
}

}  // namespace

// ---- sockets ----

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Listener> Listener::bind_loopback() {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return fail(fmt::format("Failed to start callback server: {}", os_error(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s.fd(), SOMAXCONN) != 0)
    return fail(fmt::format("Failed to start callback server: {}", os_error(errno)));
  socklen_t len = sizeof addr;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return fail(fmt::format("Failed to get server port: {}", os_error(errno)));
  Listener listener;
  listener.socket_ = std::move(s);
  listener.port_ = ntohs(addr.sin_port);
  return listener;
}

// ---- the accept loop ----

namespace {

// One accepted connection of the loop: its request head being read, or, once refused, the answer sent
// and what the client still sends read away (a little, briefly) before closing, so the close does not
// reset the connection and swallow the answer.
struct Connection {
  Socket socket;
  RequestHead head;
  steady::time_point end;      // connection_limit after accepting
  steady::time_point read_by;  // receive_timeout after the last bytes came
  bool draining = false;
  std::size_t drained = 0;

  [[nodiscard]] steady::time_point due() const { return draining ? read_by : std::min(end, read_by); }
};

constexpr std::size_t kMaxDrainBytes = 65536;

void set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Answers `c` and reads away what it still sends before closing it.
void start_draining(Connection& c, const CallbackServerSettings& settings, std::string_view answer) {
  // The answer is a few kilobytes at most and the socket's send buffer is empty: it goes out at once.
  send_all(c.socket.fd(), answer);
  ::shutdown(c.socket.fd(), SHUT_WR);
  c.draining = true;
  c.read_by = steady::now() + settings.receive_timeout;
}

enum class Step { Open, Close, Accept };

// Reads what is waiting on `c` and moves it on.
Step on_readable(Connection& c, const CallbackServerSettings& settings) {
  char chunk[8192];
  for (;;) {
    ssize_t n = ::recv(c.socket.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Open;
    if (n <= 0) {
      // Closed or reset by the peer.
      if (c.draining) return Step::Close;
      auto verdict = c.head.ended();
      if (!verdict) return Step::Close;
      if (*verdict == RequestHead::State::Valid) return Step::Accept;
      start_draining(c, settings, refusal_response());
      return Step::Open;
    }
    if (c.draining) {
      c.drained += static_cast<std::size_t>(n);
      if (c.drained >= kMaxDrainBytes) return Step::Close;
      continue;
    }
    c.read_by = std::min(c.end, steady::now() + settings.receive_timeout);
    switch (c.head.feed(std::string_view(chunk, static_cast<std::size_t>(n)))) {
      case RequestHead::State::Reading: continue;
      case RequestHead::State::Valid: return Step::Accept;
      case RequestHead::State::Refuse: start_draining(c, settings, refusal_response()); return Step::Open;
    }
  }
}

// A limit of `c` ran out.
Step on_due(Connection& c, const CallbackServerSettings& settings) {
  if (c.draining) return Step::Close;
  auto verdict = c.head.ended();
  if (!verdict) return Step::Close;
  if (*verdict == RequestHead::State::Valid) return Step::Accept;
  start_draining(c, settings, refusal_response());
  return Step::Open;
}

// The loop's state: the connections it serves, and the poll set it builds for them each round.
class AcceptLoop {
 public:
  AcceptLoop(Listener& listener, std::uint16_t port, std::string_view expected_state,
             const CallbackServerSettings& settings)
      : listener_(listener),
        port_(port),
        expected_state_(expected_state),
        settings_(settings),
        bound_(connection_bound(settings.max_connections)) {}

  // One round: waits for the next readable socket or limit, serves the open connections, then takes
  // new ones. The accepted callback, if this round brought it.
  std::optional<AcceptedCallback> round() {
    const bool accepting = open_.size() < bound_;
    const int ready = poll_sockets(accepting);
    if (auto accepted = serve_open(ready)) return accepted;
    if (accepting && ready > 0 && (fds_.back().revents & POLLIN) != 0) accept_new();
    return std::nullopt;
  }

  void close_all() { open_.clear(); }

 private:
  // The wait: the idle pause, or less when a connection's limit comes sooner.
  [[nodiscard]] std::chrono::milliseconds next_wait() const {
    const auto now = steady::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.idle_pause);
    for (const auto& c : open_) {
      auto until_due = std::chrono::ceil<std::chrono::milliseconds>(c->due() - now);
      wait = std::clamp(until_due, std::chrono::milliseconds(0), wait);
    }
    return wait;
  }

  int poll_sockets(bool accepting) {
    const auto wait = next_wait();
    fds_.clear();
    for (const auto& c : open_) fds_.push_back(pollfd{c->socket.fd(), POLLIN, 0});
    if (accepting) fds_.push_back(pollfd{listener_.fd(), POLLIN, 0});
    int ready = ::poll(fds_.data(), fds_.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(settings_.idle_pause);
    return ready;
  }

  // Connections first (the order of `fds_` is the order of `open_`), then their limits.
  std::optional<AcceptedCallback> serve_open(int ready) {
    std::size_t i = 0;
    for (auto it = open_.begin(); it != open_.end(); ++i) {
      Connection& c = **it;
      Step step = Step::Open;
      if (ready > 0 && (fds_[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) step = on_readable(c, settings_);
      if (step == Step::Open && steady::now() >= c.due()) step = on_due(c, settings_);
      if (step == Step::Accept && !carries_state(c.head.target(), expected_state_)) {
        // Any local process can find the port; only the browser of this sign-in has its state.
        log::warn(kLogTarget, "Auth callback refused: it does not carry the state of the sign-in in progress");
        start_draining(c, settings_, wrong_state_response());
        step = Step::Open;
      }
      if (step == Step::Accept) {
        AcceptedCallback accepted{c.head.target(), std::move(c.socket)};
        set_blocking(accepted.connection.fd(), true);
        return accepted;
      }
      it = step == Step::Close ? open_.erase(it) : it + 1;
    }
    return std::nullopt;
  }

  void accept_new() {
    while (open_.size() < bound_) {
      Socket connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection.valid()) {
        on_accept_failure(errno);
        return;
      }
      const auto at = steady::now();
      open_.push_back(std::make_unique<Connection>(
          Connection{std::move(connection), RequestHead(port_, settings_), at + settings_.connection_limit,
                     at + std::min(settings_.receive_timeout, settings_.connection_limit)}));
    }
  }

  void on_accept_failure(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
    if ((err == EMFILE || err == ENFILE) && !open_.empty()) {
      // The application needs what is left: serve the connections held so far, take no more.
      bound_ = open_.size();
      log::warn(kLogTarget, "Auth callback server: no descriptors left ({}); serving the {} connections it holds",
                os_error(err), bound_);
      return;
    }
    log::warn(kLogTarget, "Auth callback server accept failed: {}", os_error(err));
    std::this_thread::sleep_for(settings_.idle_pause);
  }

  Listener& listener_;
  const std::uint16_t port_;
  const std::string_view expected_state_;
  const CallbackServerSettings& settings_;
  std::size_t bound_;
  std::vector<std::unique_ptr<Connection>> open_;
  std::vector<pollfd> fds_;
};

}  // namespace

std::size_t connection_bound(std::size_t setting) {
  setting = std::max<std::size_t>(1, setting);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return setting;
  const std::size_t open = open_descriptor_count();
  const std::size_t left = limit.rlim_cur > open ? static_cast<std::size_t>(limit.rlim_cur) - open : 0;
  return std::clamp<std::size_t>(left / 2, 1, setting);
}

std::optional<AcceptedCallback> accept_callback_request(Listener& listener, std::uint16_t port,
                                                        std::string_view expected_state,
                                                        const CallbackServerSettings& settings, Clock& clock,
                                                        CallbackServerStop* stop) {
  auto close_listener = [&] {
    if (stop) stop->forget_listener();
    listener.close();
  };
  const auto deadline = clock.now() + settings.deadline;
  int flags = ::fcntl(listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    close_listener();
    return std::nullopt;
  }
  // Connections are served side by side, so a slow or idle one never holds up the browser's request.
  // Past the bound, new ones wait in the listener's queue until one ends.
  AcceptLoop loop(listener, port, expected_state, settings);
  std::optional<AcceptedCallback> accepted;
  while (!accepted && clock.now() < deadline && !(stop && stop->requested())) accepted = loop.round();
  close_listener();
  loop.close_all();
  return accepted;
}

void write_callback_response(std::string_view response, Socket connection) {
  send_all(connection.fd(), response);
  ::shutdown(connection.fd(), SHUT_WR);
}

// ---- stopping a server ----

void CallbackServerStop::request() {
  std::lock_guard lock(mutex_);
  requested_ = true;
  // Takes the listener out of listening at once: connections are refused from here on, and the loop's
  // poll wakes. The descriptor stays the loop's to close.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool CallbackServerStop::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void CallbackServerStop::forget_listener() {
  std::lock_guard lock(mutex_);
  fd_ = -1;
}

}  // namespace zandrel::auth::service
