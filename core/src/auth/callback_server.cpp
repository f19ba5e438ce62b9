#include "auth/callback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "auth/callback_request.hpp"
#include "auth/commands.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "observability/observability.hpp"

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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each byte that does not start a valid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8::sequence_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      bytes.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  return to_valid_utf8(bytes);
}

// The values of a callback's query (application/x-www-form-urlencoded; the last of a key wins), and
// whether it carries an `error` (the service's page sends the browser back with one when the user
// declines).
struct CallbackQuery {
  AuthCallbackParams params;
  bool error = false;
};

CallbackQuery read_callback_query(std::string_view query) {
  CallbackQuery out;
  AuthCallbackParams& params = out.params;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string key = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    if (key == "code") params.code = std::move(value);
    else if (key == "state") params.state = std::move(value);
    else if (key == "oauthState") params.oauth_state = std::move(value);
    else if (key == "desktopCode") params.desktop_code = std::move(value);
    else if (key == "redirectUri") params.redirect_uri = std::move(value);
    else if (key == "error") out.error = true;
  }
  return out;
}

// The query of a request target "/callback?…" (empty without one).
std::string_view target_query(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// Whether the callback carries the state of the sign-in the server waits for; compared in constant
// time, as it is the one secret a forger would have to guess.
bool carries_state(std::string_view target, std::string_view expected) {
  const auto state = read_callback_query(target_query(target)).params.state;
  return state && !expected.empty() && state->size() == expected.size() &&
         CRYPTO_memcmp(state->data(), expected.data(), expected.size()) == 0;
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

}  // namespace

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
  const std::size_t bound = std::max<std::size_t>(1, settings.max_connections);
  std::vector<std::unique_ptr<Connection>> open;
  std::vector<pollfd> fds;
  auto finish = [&](std::optional<AcceptedCallback> result) {
    close_listener();
    open.clear();
    return result;
  };
  for (;;) {
    if (clock.now() >= deadline || (stop && stop->requested())) return finish(std::nullopt);

    const auto now = steady::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(settings.idle_pause);
    for (const auto& c : open) {
      auto until_due = std::chrono::ceil<std::chrono::milliseconds>(c->due() - now);
      wait = std::clamp(until_due, std::chrono::milliseconds(0), wait);
    }
    fds.clear();
    for (const auto& c : open) fds.push_back(pollfd{c->socket.fd(), POLLIN, 0});
    const bool accepting = open.size() < bound;
    if (accepting) fds.push_back(pollfd{listener.fd(), POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(settings.idle_pause);

    // Connections first (the order of `fds` is the order of `open`), then the limits, then new ones.
    std::size_t i = 0;
    for (auto it = open.begin(); it != open.end(); ++i) {
      Connection& c = **it;
      Step step = Step::Open;
      if (ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) step = on_readable(c, settings);
      if (step == Step::Open && steady::now() >= c.due()) step = on_due(c, settings);
      if (step == Step::Accept && !carries_state(c.head.target(), expected_state)) {
        // Any local process can find the port; only the browser of this sign-in has its state.
        log::warn(kLogTarget, "Auth callback refused: it does not carry the state of the sign-in in progress");
        start_draining(c, settings, wrong_state_response());
        step = Step::Open;
      }
      if (step == Step::Accept) {
        AcceptedCallback accepted{c.head.target(), std::move(c.socket)};
        set_blocking(accepted.connection.fd(), true);
        return finish(std::move(accepted));
      }
      it = step == Step::Close ? open.erase(it) : it + 1;
    }

    if (!accepting || ready <= 0 || (fds.back().revents & POLLIN) == 0) continue;
    while (open.size() < bound) {
      Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!connection.valid()) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          log::warn(kLogTarget, "Auth callback server accept failed: {}", os_error(errno));
          std::this_thread::sleep_for(settings.idle_pause);
        }
        break;
      }
      const auto at = steady::now();
      open.push_back(std::make_unique<Connection>(Connection{std::move(connection), RequestHead(port, settings),
                                                             at + settings.connection_limit,
                                                             at + std::min(settings.receive_timeout,
                                                                           settings.connection_limit)}));
    }
  }
}

void write_callback_response(std::string_view response, Socket connection) {
  send_all(connection.fd(), response);
  ::shutdown(connection.fd(), SHUT_WR);
}

std::string refusal_response() {
  constexpr std::string_view body = "Invalid auth callback";
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     "400 Bad Request", body.size(), body);
}

namespace {

// The pages the browser is left with: self-contained (inline style and script, nothing loaded from
// elsewhere), dark, centred, with a button and a script that bring the app forward (its URL scheme).
// Only our own fixed texts go into them, never anything of the request or of the service's answer.
struct PageText {
  std::string_view title;
  std::string_view heading;  // HTML
  std::string_view line;
  bool signed_in;
};

constexpr PageText kSignedIn{"Zandrel - Signed In", "You&rsquo;re signed in", "Click below to return to Zandrel.", true};
constexpr PageText kNotCompleted{"Zandrel - Sign-in did not complete", "The sign-in did not complete",
                                 "Zandrel shows what went wrong. Try again from the app.", false};
constexpr PageText kOtherSignIn{"Zandrel - Sign-in did not complete", "The sign-in did not complete",
                                "This link belongs to an older or unknown sign-in. Start the sign-in again in Zandrel.",
                                false};

constexpr std::string_view kPageStyle = R"(<style>
  * { box-sizing: border-box; margin: 0; padding: 0; }
  html, body { height: 100%; }
  body { background: #0a0a0a; color: #ffffff; font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
         display: flex; align-items: center; justify-content: center; }
  .card { text-align: center; padding: 48px 32px; max-width: 420px; }
  .badge { width: 72px; height: 72px; border-radius: 50%; display: flex; align-items: center; justify-content: center;
           margin: 0 auto 24px; animation: pop 0.45s cubic-bezier(0.2, 1.4, 0.4, 1) both; }
  .badge.ok { background: rgba(74, 222, 128, 0.15); }
  .badge.ok svg { stroke: #4ade80; }
  .badge.failed { background: rgba(251, 191, 36, 0.15); }
  .badge.failed svg { stroke: #fbbf24; }
  .badge svg { width: 36px; height: 36px; }
  @keyframes pop { from { transform: scale(0); opacity: 0; } to { transform: scale(1); opacity: 1; } }
  h1 { font-size: 26px; font-weight: 600; margin-bottom: 10px; }
  p.sub { color: #9ca3af; font-size: 15px; margin-bottom: 28px; }
  a.open { display: inline-flex; align-items: center; gap: 8px; background: #2563eb; color: #ffffff;
           text-decoration: none; padding: 12px 22px; border-radius: 10px; font-weight: 500; font-size: 15px; }
  a.open:hover { background: #1d4ed8; }
  a.open svg { width: 18px; height: 18px; stroke: #ffffff; }
  .hint { margin-top: 28px; color: #6b7280; font-size: 13px; display: flex; align-items: center;
          justify-content: center; gap: 8px; }
  .dot { width: 8px; height: 8px; border-radius: 50%; background: #22c55e; animation: pulse 1.6s ease-in-out infinite; }
  @keyframes pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.3; } }
</style>
)";

constexpr std::string_view kCheckIcon = R"(
    <svg viewBox="0 0 24 24" fill="none" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">
      <polyline points="20 6 9 17 4 12"></polyline>
    </svg>
)";

constexpr std::string_view kAlertIcon = R"(
    <svg viewBox="0 0 24 24" fill="none" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">
      <line x1="12" y1="6" x2="12" y2="13"></line>
      <line x1="12" y1="18" x2="12.01" y2="18"></line>
    </svg>
)";

constexpr std::string_view kPageEnd = R"(  <a class="open" href="zandrel://focus">
    <svg viewBox="0 0 24 24" fill="none" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
      <rect x="9" y="2" width="6" height="12" rx="3"></rect>
      <path d="M5 10v1a7 7 0 0 0 14 0v-1"></path>
      <line x1="12" y1="18" x2="12" y2="22"></line>
    </svg>
    Open Zandrel
  </a>
  <div class="hint"><span class="dot"></span>This tab can be closed</div>
</div>
<script>
  setTimeout(function () {
    try { window.location.href = "zandrel://focus"; } catch (e) { /* no handler: stay on this page */ }
  }, 800);
</script>
</body>
</html>
)";

std::string page(const PageText& text) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += fmt::format("<title>{}</title>\n", text.title);
  out += kPageStyle;
  out += "</head>\n<body>\n<div class=\"card\">\n";
  out += fmt::format("  <div class=\"badge {}\">", text.signed_in ? "ok" : "failed");
  out += text.signed_in ? kCheckIcon : kAlertIcon;
  out += "  </div>\n";
  out += fmt::format("  <h1>{}</h1>\n  <p class=\"sub\">{}</p>\n", text.heading, text.line);
  out += kPageEnd;
  return out;
}

std::string html_response(std::string_view status, const std::string& body) {
  return fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, body.size(), body);
}

}  // namespace

std::string signed_in_page() { return page(kSignedIn); }

std::string success_response() { return html_response("200 OK", signed_in_page()); }

std::string not_completed_response() { return html_response("200 OK", page(kNotCompleted)); }

std::string wrong_state_response() { return html_response("400 Bad Request", page(kOtherSignIn)); }

// ---- callback links ----

std::optional<AuthCallbackParams> parse_callback_deep_link(std::string_view link) {
  auto colon = link.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string scheme = strings::ascii_lower(link.substr(0, colon));
  if (scheme != "zandrel" && scheme != "zandrel-dev") return std::nullopt;
  std::string_view rest = link.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto host_end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, host_end);
  if (host != "auth") return std::nullopt;
  rest = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
  auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  auto q = rest.find('?');
  std::string_view path = rest.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  if (path != "/callback") return std::nullopt;

  AuthCallbackParams params = read_callback_query(query).params;
  if (!params.code && !params.desktop_code) return std::nullopt;
  return params;
}

std::string redact_query(std::string_view text) {
  auto q = text.find('?');
  if (q == std::string_view::npos) return std::string(text);
  return fmt::format("{}?<redacted>", text.substr(0, q));
}

bool is_expected_callback_failure(std::string_view error) {
  std::string e = strings::ascii_lower(error);
  return e.find("no pending auth flow") != std::string::npos || e.starts_with("request failed:") ||
         e.find("oauth callback failed:") != std::string::npos ||
         e.find("server returned an error") != std::string::npos;
}

void report_expected_callback_failure(std::string_view error) {
  std::string e = strings::ascii_lower(error);
  const char* reason = e.find("no pending auth flow") != std::string::npos ? "no_pending_flow" : "http_or_server_failure";
  observability::add_breadcrumb("auth", "auth.callback_expected_failure", {{"reason", json::Value(reason)}});
}

// ---- the callback task ----

void run_callback_server(const AuthApp& app, const SharedAuthService& auth, CallbackServer server) {
  const std::uint16_t port = server.listener.port();
  auto accepted = accept_callback_request(server.listener, port, server.state, auth->service.callback_settings(),
                                          auth->service.clock(), server.stop.get());
  if (!accepted) {
    log::info(kLogTarget, "Auth callback server: no callback received (sign-in not completed)");
    return;
  }
  const std::string full = fmt::format("http://127.0.0.1:{}{}", port, accepted->target);
  log::info(kLogTarget, "Auth callback received: {}", redact_query(full));

  std::string link = full;
  const std::string prefix = fmt::format("http://127.0.0.1:{}/callback", port);
  if (auto at = link.find(prefix); at != std::string::npos) link.replace(at, prefix.size(), "zandrel://auth/callback");

  // The sign-in is completed (or fails) before the browser is answered, so the page it shows is the
  // outcome, and the windows learn of a failure with its reason instead of being left waiting.
  std::optional<std::string> failure;
  if (auto params = parse_callback_deep_link(link); !params) {
    log::error(kLogTarget, "Failed to parse auth callback URL: {}", redact_query(link));
    failure = std::string(read_callback_query(target_query(accepted->target)).error ? kCallbackDeclinedText
                                                                                     : kCallbackMissingCodeText);
  } else {
    log::info(kLogTarget, "Processing auth callback directly (has_code={}, has_desktop_code={})",
              params->code.has_value(), params->desktop_code.has_value());
    std::shared_lock lock(auth->lock);
    if (!params->state) params->state = std::string();
    auto result = auth->service.handle_auth_callback(*params);
    lock.unlock();  // the windows hear of it with the lock released
    if (result) {
      log::info(kLogTarget, "Auth callback succeeded: authenticated={}", result->status == AuthStatus::Authenticated);
      commands::emit_auth_state(app, to_auth_state(*result));
    } else {
      failure = result.error().text();
      if (is_expected_callback_failure(*failure)) {
        report_expected_callback_failure(*failure);
        log::info(kLogTarget, "Auth callback processing did not complete: {}", *failure);
      } else {
        log::error(kLogTarget, "Auth callback processing failed: {}", *failure);
      }
    }
  }

  write_callback_response(failure ? not_completed_response() : success_response(), std::move(accepted->connection));
  log::info(kLogTarget, "Auth callback server shut down");
  if (!app.events) return;
  if (failure) app.events->emit(kAuthCallbackFailed, json::to_string(json::Value(*failure)));
  json::Writer w;
  w.string(link);
  app.events->emit("deep-link-open", std::move(w).str());
}

void start_callback_server(const AuthApp& app, const SharedAuthService& auth, CallbackServer server) {
  auto owned = std::make_shared<CallbackServer>(std::move(server));
  if (app.tasks) {
    app.tasks->post([app, auth, owned]() mutable { run_callback_server(app, auth, std::move(*owned)); });
    return;
  }
  // A thread the cell owns and joins; it sees the cell through a handle that does not own it.
  AuthServiceCell* cell = auth.get();
  cell->start_owned_thread([app, cell, owned]() mutable {
    set_thread_name("auth-callback");
    run_callback_server(app, SharedAuthService(SharedAuthService(), cell), std::move(*owned));
  });
}

AuthServiceCell::~AuthServiceCell() {
  service.stop_callback_servers();  // the waiting server ends at once
  std::lock_guard guard(threads_mutex_);
  for (auto& t : threads_)
    if (t.thread.joinable()) t.thread.join();
}

void AuthServiceCell::start_owned_thread(std::function<void()> job) {
  std::lock_guard guard(threads_mutex_);
  // Threads of sign-ins that have ended are joined here, so many sign-ins leave no threads behind.
  std::erase_if(threads_, [](OwnedThread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(OwnedThread{std::thread([job = std::move(job), done] {
                                   job();
                                   done->store(true);
                                 }),
                                 done});
}

}  // namespace zandrel::auth::service
