/*
 * Serves commands and mirrors events over a Unix socket. One thread polls the listener, a wake
 * descriptor and the clients, cuts incoming bytes into lines and gives each parsed request to the
 * command sink. Replies and events, from whatever thread, are only appended to a client's queue
 * under the core's mutex; the wake descriptor then makes the thread send them. A client that
 * overflows its queue or can no longer be read is marked dropped, and the thread erases it in its
 * next round.
 */
#include "main/automation_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/executor.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "shell/single_instance.hpp"

namespace zandrel::main {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "zandrel::automation";

using Fd = platform::UniqueFd;

bool is_window_label(std::string_view label) { return label == "main" || label == "dashboard"; }

}  // namespace

std::expected<AutomationRequest, AutomationRequestError> parse_automation_request(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return std::unexpected(AutomationRequestError{std::nullopt, "invalid request: " + parsed.error().text()});
  std::optional<std::int64_t> id;
  // The id is picked out before any validation, so that a later failure can still be matched to
  // its request: {"id":7,"window":"x","cmd":"a"} gives the unknown-window error with id 7, while a
  // text id such as "7" gives none.
  if (parsed->is_object()) {
    if (auto found = parsed->find("id"); found != parsed->end() && found->is_number_integer()) id = found->get<std::int64_t>();
  }
  auto failed = [&](std::string text) {
    return std::unexpected(AutomationRequestError{id, "invalid request: " + std::move(text)});
  };
  auto fields = json::Fields::of(*parsed, "a request object");
  if (!fields) return failed(fields.error().text());
  auto request_id = fields->i64("id");
  if (!request_id) return failed(request_id.error().text());
  auto window = fields->string("window");
  if (!window) return failed(window.error().text());
  if (!is_window_label(*window)) return failed(fmt::format("unknown window \"{}\"", *window));
  auto cmd = fields->string("cmd");
  if (!cmd) return failed(cmd.error().text());
  AutomationRequest out{*request_id, std::move(*window), std::move(*cmd), json::Value::object()};
  if (const json::Value* args = fields->find("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return failed("`args` must be an object");
    out.args = *args;
  }
  return out;
}

std::string automation_reply_line(std::optional<std::int64_t> id, bool ok, std::string_view json) {
  json::Writer w;
  w.begin_object().key("id");
  if (id) {
    w.i64(*id);
  } else {
    w.null();
  }
  // The JSON text goes in unescaped, so it must be one valid value without a raw line break, or
  // the client would see a broken message. An empty text becomes null.
  w.key("ok").boolean(ok).key(ok ? "value" : "error").raw(json.empty() ? std::string_view("null") : json);
  w.end_object();
  std::string line = std::move(w).str();
  line.push_back('\n');
  return line;
}

std::string automation_event_line(std::optional<std::string_view> window, std::string_view event,
                                  std::string_view payload_json) {
  json::Writer w;
  w.begin_object().key("event").string(event).key("window");
  if (window) {
    w.string(*window);
  } else {
    w.null();
  }
  w.key("payload").raw(payload_json.empty() ? std::string_view("null") : payload_json);
  w.end_object();
  std::string line = std::move(w).str();
  line.push_back('\n');
  return line;
}

// One connected client. `fd` and `in` belong to the link's thread; `out` and `dropped` are guarded by
// the core's mutex.
struct AutomationClient {
  Fd fd;
  std::string in;
  std::string out;
  bool dropped = false;
};

struct AutomationLink::Core : std::enable_shared_from_this<AutomationLink::Core> {
  Core(shell::CommandSink& s, Options o) : sink(s), options(o) {}

  shell::CommandSink& sink;
  Options options;
  fs::path path;
  Fd listener;
  Fd wake;
  std::thread thread;
  bool stopping = false;  // guarded by mutex

  // Guards the client map, the id counter, the stop flag and each client's `out` and `dropped`. It
  // is not recursive, so it is released before the sink is called or a message is logged: either
  // may come back into `send_to` or `broadcast`.
  mutable std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<AutomationClient>> clients;
  // Ids count up and are not reused, so a late reply for a client that has gone finds no entry
  // instead of reaching a newer client.
  std::uint64_t next_client = 1;

  // Adds one to the eventfd counter, which stays readable until the thread reads it: a wake sent
  // just before `poll` starts is not lost, and several wakes collapse into one.
  void wake_up() const {
    std::uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Queues `line` for one client (any thread); a client over its bound is dropped instead, and its id
  // is added to `dropped_ids` so the caller can log it once the lock is released (a log hook may emit).
  void append_locked(std::uint64_t client_id, AutomationClient& client, const std::string& line,
                     std::vector<std::uint64_t>& dropped_ids) {
    if (client.dropped) return;
    // A line that fills the queue exactly still fits: with a bound of 100 and 90 bytes queued, 10
    // more are taken and 11 drop the client.
    if (client.out.size() + line.size() > options.max_queue_bytes) {
      client.dropped = true;
      client.out.clear();
      dropped_ids.push_back(client_id);
      return;
    }
    client.out += line;
  }

  static void log_dropped(const std::vector<std::uint64_t>& dropped_ids) {
    for (std::uint64_t client_id : dropped_ids)
      log::warn(kLogTarget, "Automation client {} does not read its messages; dropping it", client_id);
  }

  void send_to(std::uint64_t client_id, const std::string& line) {
    std::vector<std::uint64_t> dropped_ids;
    {
      std::lock_guard lock(mutex);
      auto found = clients.find(client_id);
      if (found == clients.end()) return;
      append_locked(client_id, *found->second, line, dropped_ids);
    }
    wake_up();
    log_dropped(dropped_ids);
  }

  void broadcast(std::optional<std::string_view> window, std::string_view event, std::string_view payload) {
    std::vector<std::uint64_t> dropped_ids;
    {
      std::lock_guard lock(mutex);
      if (clients.empty()) return;
      const std::string line = automation_event_line(window, event, payload);
      for (auto& [client_id, client] : clients) append_locked(client_id, *client, line, dropped_ids);
    }
    wake_up();
    log_dropped(dropped_ids);
  }

  // Runs on the link's thread without the mutex, so a reply that the sink gives before `invoke`
  // returns can lock it in `send_to`.
  void handle_line(std::uint64_t client_id, std::string_view line) {
    auto request = parse_automation_request(line);
    if (!request) {
      send_to(client_id, automation_reply_line(request.error().id, false, json::to_string(json::Value(request.error().text))));
      return;
    }
    // The reply may come after the link is destroyed. A strong pointer here would keep the core
    // and its descriptors alive for as long as the command is pending.
    std::weak_ptr<Core> weak = weak_from_this();
    const std::int64_t id = request->id;
    sink.invoke(std::move(request->cmd), std::move(request->args), std::move(request->window),
                [weak, client_id, id](bool ok, std::string json) {
                  if (auto core = weak.lock()) core->send_to(client_id, automation_reply_line(id, ok, json));
                });
  }

  // Reads what the client sent; false when it is gone or broke the line limit.
  bool read_from(std::uint64_t client_id, AutomationClient& client) {
    char buf[16384];
    for (;;) {
      const auto n = ::recv(client.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      client.in.append(buf, static_cast<std::size_t>(n));
      // Complete lines are handled and the unfinished rest stays in `in` for the next read:
      // `A\nB\nC` handles A and B and keeps C. A carriage return before the newline is cut off and
      // blank lines are skipped.
      std::size_t start = 0;
      for (auto end = client.in.find('\n', start); end != std::string::npos; end = client.in.find('\n', start)) {
        std::string_view line(client.in.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) handle_line(client_id, line);
        start = end + 1;
      }
      client.in.erase(0, start);
      // Measured after the complete lines are gone, so a burst of short requests does not count
      // towards the limit.
      if (client.in.size() > kMaxAutomationLine) {
        log::warn(kLogTarget, "Automation client {} sent a line over {} bytes; dropping it", client_id,
                  kMaxAutomationLine);
        return false;
      }
    }
  }

  // Writes what is queued for the client without blocking; false when the client is gone.
  bool flush_locked(AutomationClient& client) {
    while (!client.out.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the process. A send may take only part of the queue; the rest stays in order for the
      // next turn.
      const auto n = ::send(client.fd.get(), client.out.data(), client.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      client.out.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }

  void accept_client() {
    Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!peer.valid()) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      log::warn(kLogTarget, "Automation socket: could not read the peer's credentials ({})", last_os_error().text());
      return;
    }
    if (!shell::is_same_user_peer(shell::PeerCredentials{cred.pid, cred.uid, cred.gid}, ::getuid())) {
      log::warn(kLogTarget, "Automation socket: refusing a connection from another user (uid {})", cred.uid);
      return;
    }
    auto client = std::make_shared<AutomationClient>();
    client->fd = std::move(peer);
    std::uint64_t client_id = 0;
    {
      std::lock_guard lock(mutex);
      client_id = next_client++;
      clients.emplace(client_id, std::move(client));
    }
    log::debug(kLogTarget, "Automation client {} connected (process {})", client_id, cred.pid);
  }

  void run() {
    set_thread_name("zn-automation");
    std::vector<pollfd> fds;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<AutomationClient>>> polled;
    for (;;) {
      fds.clear();
      polled.clear();
      fds.push_back({listener.get(), POLLIN, 0});
      fds.push_back({wake.get(), POLLIN, 0});
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        for (auto it = clients.begin(); it != clients.end();) {
          AutomationClient& client = *it->second;
          if (client.dropped || !flush_locked(client)) {
            it = clients.erase(it);  // closes the socket once the last holder lets go
            continue;
          }
          // POLLOUT is asked for only while bytes are left over, because a socket with room is
          // writable all the time and `poll` would return at once, over and over.
          const short want = static_cast<short>(POLLIN | (client.out.empty() ? 0 : POLLOUT));
          fds.push_back({client.fd.get(), want, 0});
          // The shared pointer keeps the client and its descriptor alive while the mutex is
          // released. `polled[i]` belongs to `fds[i + 2]`, after the listener and the wake
          // descriptor.
          polled.emplace_back(it->first, it->second);
          ++it;
        }
      }
      const int rc = ::poll(fds.data(), fds.size(), -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        log::error(kLogTarget, "Automation socket: poll failed ({}); closing it", last_os_error().text());
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        while (::read(wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
      }
      if ((fds[0].revents & POLLIN) != 0) accept_client();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        const short got = fds[i + 2].revents;
        // Hang-up and error are reported without being asked for and go through `read_from`, which
        // meets the end or the error. POLLOUT alone needs nothing here, as the next round starts
        // by flushing.
        if ((got & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        auto& [client_id, client] = polled[i];
        if (!read_from(client_id, *client)) {
          std::lock_guard lock(mutex);
          client->dropped = true;
        }
      }
    }
  }
};

AutomationLink::AutomationLink(std::shared_ptr<Core> core) : core_(std::move(core)) {}

AutomationLink::~AutomationLink() {
  {
    std::lock_guard lock(core_->mutex);
    // Set before the wake: woken first, the thread could read the old value and go back to sleep,
    // and `join` would wait for ever.
    core_->stopping = true;
  }
  core_->wake_up();
  if (core_->thread.joinable()) core_->thread.join();
  ::unlink(core_->path.c_str());
  // The thread has ended, but a reply on another thread may still hold the core, so the map is
  // cleared under the mutex; after that `send_to` finds no client.
  std::lock_guard lock(core_->mutex);
  core_->clients.clear();
  core_->listener = Fd();
}

Result<std::unique_ptr<AutomationLink>> AutomationLink::open(const fs::path& path, shell::CommandSink& sink,
                                                             Options options) {
  if (!path.is_absolute() || !path.has_filename())
    return fail(fmt::format("The automation socket path must be absolute: {}", path.string()), ErrorKind::Io);
  ZN_TRY(shell::ensure_private_folder(path.parent_path(), ::getuid()));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& text = path.native();
  // `sun_path` must also hold the ending zero: with its 108 bytes on Linux, 107 are the most a
  // path can have.
  if (text.size() >= sizeof(addr.sun_path))
    return fail(fmt::format("The automation socket path is too long: {}", text), ErrorKind::Io);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);

  struct stat st {};
  // `lstat` looks at the entry itself, so a symbolic link here is refused rather than followed,
  // even when it points to a socket. An old socket has to go because `bind` fails on an existing
  // path.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return fail(fmt::format("Something other than a socket stands at {}", text), ErrorKind::Io);
    ::unlink(path.c_str());  // left by an earlier run, in our own private folder
  }

  auto core = std::make_shared<Core>(sink, options);
  core->path = path;
  core->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!core->listener.valid()) return fail(last_os_error());
  if (::bind(core->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(fmt::format("Could not listen on {}: {}", text, os_error_text(errno)), ErrorKind::Io);
  // The folder admits nobody else, so the moment before the mode is set is not an opening.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(core->listener.get(), 16) != 0) {
    // Kept before `unlink`, which may overwrite `errno`.
    const int error = errno;
    ::unlink(path.c_str());
    return fail(fmt::format("Could not listen on {}: {}", text, os_error_text(error)), ErrorKind::Io);
  }
  core->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!core->wake.valid()) {
    const Error error = last_os_error();
    ::unlink(path.c_str());
    return fail(error);
  }
  Core* raw = core.get();
  // Started last, so the failure returns above have no thread to join. The raw pointer holds
  // because the destructor joins the thread before it lets go of `core_`. An exception leaving a
  // thread's function would end the process, so it is caught and logged.
  core->thread = std::thread([raw] {
    try {
      raw->run();
    } catch (const std::exception& e) {
      log::error(kLogTarget, "Automation socket stopped: {}", e.what());
    } catch (...) {
      log::error(kLogTarget, "Automation socket stopped");
    }
  });
  log::info(kLogTarget, "Automation socket listening at {}", text);
  return std::make_unique<AutomationLink>(std::move(core));
}

void AutomationLink::emit(std::string_view event, std::string payload_json) {
  core_->broadcast(std::nullopt, event, payload_json);
}

// The label only fills the `window` field; clients are not filtered by it.
void AutomationLink::emit_to(std::string_view window_label, std::string_view event, std::string payload_json) {
  core_->broadcast(window_label, event, payload_json);
}

std::size_t AutomationLink::client_count() const {
  std::lock_guard lock(core_->mutex);
  std::size_t live = 0;
  for (const auto& [client_id, client] : core_->clients)
    if (!client->dropped) ++live;
  return live;
}

std::unique_ptr<AutomationLink> open_automation_link_from_environment(shell::CommandSink& sink) {
  const char* value = std::getenv(std::string(kAutomationSocketVariable).c_str());
  if (value == nullptr || *value == '\0') return nullptr;
  auto link = AutomationLink::open(fs::path(value), sink);
  if (!link) {
    log::error(kLogTarget, "The automation socket could not be opened: {}", link.error().text());
    return nullptr;
  }
  return std::move(*link);
}

}  // namespace zandrel::main
