#pragma once
// A test's end of the application's automation socket (development builds; see
// core/src/main/automation_link.hpp for the protocol). One thread uses a client at a time: `call`
// sends a request and reads until its reply comes, keeping every event read meanwhile, and
// `wait_event` looks through the kept events first, then reads on until one matches. Every wait has a
// deadline; nothing here sleeps to synchronise.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace zandrel::system_test {

class AutomationClient {
 public:
  using Json = nlohmann::ordered_json;
  using Clock = std::chrono::steady_clock;

  // A command's answer: `ok` with the value, or not with the error.
  struct Reply {
    bool ok = false;
    Json value;
  };

  AutomationClient() = default;
  AutomationClient(AutomationClient&& o) noexcept
      : fd_(std::exchange(o.fd_, -1)), in_(std::move(o.in_)), events_(std::move(o.events_)), replies_(std::move(o.replies_)), next_id_(o.next_id_),
        closed_(o.closed_) {}
  AutomationClient& operator=(AutomationClient&&) = delete;
  AutomationClient(const AutomationClient&) = delete;
  AutomationClient& operator=(const AutomationClient&) = delete;
  ~AutomationClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects to the socket at `path`, trying again every 20 ms until `limit` has passed (the
  // application opens it while starting). Check `connected()`.
  static AutomationClient connect(const std::string& path, std::chrono::milliseconds limit) {
    AutomationClient client;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return client;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return client;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        client.fd_ = fd;
        return client;
      }
      ::close(fd);
      if (Clock::now() >= deadline) return client;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling for the file, not a sync
    }
  }

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  // True once the application closed the connection (seen while reading).
  [[nodiscard]] bool closed() const { return closed_; }

  // Sends the raw bytes (a test of the framing); false when they could not all be written.
  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends a request and returns its id (for `wait_reply`), or none when it could not be sent.
  std::optional<std::int64_t> send(std::string_view window, std::string_view cmd, const Json& args = Json::object()) {
    const std::int64_t id = next_id_++;
    Json request = {{"id", id}, {"window", std::string(window)}, {"cmd", std::string(cmd)}, {"args", args}};
    if (!send_raw(request.dump() + "\n")) return std::nullopt;
    return id;
  }

  // The reply to request `id` once it came within `limit`; events read meanwhile are kept.
  std::optional<Reply> wait_reply(const Json& id, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (auto it = replies_.begin(); it != replies_.end(); ++it) {
        if ((*it)["id"] != id) continue;
        Reply reply{(*it)["ok"].get<bool>(), (*it)["ok"].get<bool>() ? (*it)["value"] : (*it)["error"]};
        replies_.erase(it);
        return reply;
      }
      if (!read_some(deadline)) return std::nullopt;
    }
  }

  // Runs `cmd` as the page of `window` would, waiting at most `limit` for the answer.
  std::optional<Reply> call(std::string_view window, std::string_view cmd, const Json& args = Json::object(),
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto id = send(window, cmd, args);
    if (!id) return std::nullopt;
    return wait_reply(Json(*id), limit);
  }

  // The first event (kept or still to come within `limit`) that `match` accepts; it is taken out of the
  // kept ones. An event is {"event":name,"window":null|label,"payload":...}.
  std::optional<Json> wait_event(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (!match(*it)) continue;
        Json found = std::move(*it);
        events_.erase(it);
        return found;
      }
      if (!read_some(deadline)) return std::nullopt;
    }
  }
  std::optional<Json> wait_event(std::string_view name, std::chrono::milliseconds limit) {
    return wait_event([name](const Json& e) { return e["event"] == name; }, limit);
  }

  // Drops the events kept so far.
  void forget_events() { events_.clear(); }
  [[nodiscard]] const std::deque<Json>& events() const { return events_; }

  // Reads until the application closes the connection or `limit` passes; true when it closed.
  bool wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!closed_)
      if (!read_some(deadline)) break;
    return closed_;
  }

 private:
  // Reads what arrives before `deadline` and sorts the complete lines; false on timeout or close.
  bool read_some(Clock::time_point deadline) {
    if (closed_ || fd_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) return true;
    if (rc <= 0) return false;
    char buf[65536];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    in_.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (auto end = in_.find('\n'); end != std::string::npos; end = in_.find('\n', start)) {
      Json message = Json::parse(in_.substr(start, end - start), nullptr, false);
      start = end + 1;
      if (message.is_discarded() || !message.is_object()) continue;
      (message.contains("event") ? events_ : replies_).push_back(std::move(message));
    }
    in_.erase(0, start);
    return true;
  }

  int fd_ = -1;
  std::string in_;
  std::deque<Json> events_;
  std::deque<Json> replies_;
  std::int64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace zandrel::system_test
