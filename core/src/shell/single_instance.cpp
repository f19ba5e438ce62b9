#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zandrel::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::shell";
constexpr std::string_view kMagic = "zandrel-handoff/1\n";
constexpr char kAck = 'k';
// A second start writes its whole message as soon as it is connected: a peer that has not within this
// time is dropped. Peers are served side by side, so a silent one never holds up the others.
constexpr std::chrono::milliseconds kPeerReadLimit{1'000};
constexpr std::size_t kMaxPeers = 32;

using Fd = platform::UniqueFd;

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& text = path.native();
  if (text.size() >= sizeof(addr.sun_path)) {
    return fail(fmt::format("Single-instance socket path is too long: {}", text), ErrorKind::Io);
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

Result<PeerCredentials> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(last_os_error());
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

// Waits until `fd` is readable or `limit` has passed; false on timeout or error.
bool wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class LockState { Held, Taken };

Result<LockState> try_lock(int fd) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;
  if (::fcntl(fd, F_SETLK, &lk) == 0) return LockState::Taken;
  if (errno == EACCES || errno == EAGAIN) return LockState::Held;
  return fail(fmt::format("Could not lock the single-instance file: {}", os_error_text(errno)), ErrorKind::Io);
}

}  // namespace

Result<std::string> encode_handoff(const Handoff& handoff) {
  if (handoff.argv.size() > kMaxHandoffArguments) return fail("Too many arguments to hand over", ErrorKind::Parse);
  std::string out(kMagic);
  auto add = [&](const std::string& field) -> bool {
    if (field.find('\0') != std::string::npos) return false;
    out += field;
    out.push_back('\0');
    return true;
  };
  if (!add(handoff.cwd)) return fail("A working folder with a NUL byte cannot be handed over", ErrorKind::Parse);
  for (const auto& arg : handoff.argv) {
    if (!add(arg)) return fail("An argument with a NUL byte cannot be handed over", ErrorKind::Parse);
  }
  if (out.size() > kMaxHandoffBytes) return fail("The command line is too long to hand over", ErrorKind::Parse);
  return out;
}

Result<Handoff> decode_handoff(std::string_view bytes) {
  if (bytes.size() > kMaxHandoffBytes) return fail("Hand-off message too long", ErrorKind::Parse);
  if (!bytes.starts_with(kMagic)) return fail("Not a hand-off message", ErrorKind::Parse);
  bytes.remove_prefix(kMagic.size());
  if (bytes.empty() || bytes.back() != '\0') return fail("Truncated hand-off message", ErrorKind::Parse);
  std::vector<std::string> fields;
  while (!bytes.empty()) {
    auto end = bytes.find('\0');
    fields.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (fields.size() > kMaxHandoffArguments + 1) return fail("Too many arguments in hand-off", ErrorKind::Parse);
  }
  if (fields.size() < 2) return fail("Hand-off message without a command line", ErrorKind::Parse);
  Handoff out;
  out.cwd = std::move(fields.front());
  out.argv.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return out;
}

bool is_same_user_peer(const PeerCredentials& peer, uid_t own_uid) { return peer.uid == own_uid; }

InstanceFolders single_instance_folders() {
  InstanceFolders out;
  if (auto runtime = platform::paths::runtime_dir())
    out.preferred = *runtime / "zandrel";
  else
    out.preferred = fs::path("/tmp") / fmt::format("zandrel-{}", ::getuid());
  if (auto cache = platform::paths::cache_dir()) out.fallback = *cache / platform::paths::kAppFolder / "instance";
  return out;
}

Status ensure_private_folder(const fs::path& dir, uid_t owner, WiderAccess wider) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("Could not create {}: {}", dir.string(), os_error_text(errno)), ErrorKind::Io);
  }
  // Looked at and narrowed through one descriptor, so what is checked is what is changed.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(fmt::format("Not a folder: {}", dir.string()), ErrorKind::Io);
    return fail(fmt::format("{}: {}", dir.string(), os_error_text(errno)), ErrorKind::Io);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(fmt::format("{}: {}", dir.string(), os_error_text(errno)), ErrorKind::Io);
  }
  if (st.st_uid != owner) return fail(fmt::format("Folder {} belongs to another user", dir.string()), ErrorKind::Io);
  if ((st.st_mode & 077) != 0) {
    if (wider == WiderAccess::Refuse) {
      return fail(fmt::format("Folder {} is open to other users (mode {:o})", dir.string(), st.st_mode & 07777),
                  ErrorKind::Io);
    }
    if (::fchmod(fd.get(), 0700) != 0) {
      return fail(fmt::format("Folder {} is open to other users (mode {:o}) and cannot be narrowed: {}", dir.string(),
                              st.st_mode & 07777, os_error_text(errno)),
                  ErrorKind::Io);
    }
    log::info(kLogTarget, "Single instance: narrowed {} from mode {:o} to 700", dir.string(), st.st_mode & 07777);
  }
  return ok();
}

namespace {

// One connected second start whose message is still arriving.
struct PeerReader {
  Fd fd;
  PeerCredentials cred;
  std::string bytes;
  std::chrono::steady_clock::time_point deadline;
};

enum class ReadState { Open, Complete, Failed };

// Reads what a peer has sent so far without waiting; Complete once it has closed its writing side.
ReadState read_available(PeerReader& peer) {
  char buf[4096];
  for (;;) {
    auto n = ::recv(peer.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Open : ReadState::Failed;
    if (n == 0) return ReadState::Complete;
    peer.bytes.append(buf, static_cast<std::size_t>(n));
    if (peer.bytes.size() > kMaxHandoffBytes) return ReadState::Failed;
  }
}

}  // namespace

void serve_handoff_peers(int listener, int wake, const std::function<void(Handoff)>& deliver) {
  const uid_t own = ::getuid();
  std::vector<PeerReader> peers;
  auto finish = [&](PeerReader& peer) {
    auto handoff = decode_handoff(peer.bytes);
    if (!handoff) {
      log::warn(kLogTarget, "Second instance: unreadable hand-off ({})", handoff.error().text());
      return;
    }
    // Only a start that is still waiting is acted on: one that gave up has told its user so, and ended.
    char ack = kAck;
    if (!write_all(peer.fd.get(), std::string_view(&ack, 1))) {
      log::warn(kLogTarget, "Second instance: process {} gave up before its hand-off was taken", peer.cred.pid);
      return;
    }
    peer.fd = Fd();
    deliver(std::move(*handoff));
  };
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    for (const auto& peer : peers) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
      const int wait = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    std::vector<pollfd> fds;
    fds.push_back({wake, POLLIN, 0});
    // While every slot is taken, new connections wait in the backlog until a slot frees.
    const bool accepting = peers.size() < kMaxPeers;
    fds.push_back({accepting ? listener : -1, POLLIN, 0});
    for (const auto& peer : peers) fds.push_back({peer.fd.get(), POLLIN, 0});
    const int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (fds[0].revents & POLLIN) != 0) return;

    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (fds[i + 2].revents == 0) continue;
      switch (read_available(peers[i])) {
        case ReadState::Open: break;
        case ReadState::Complete: finish(peers[i]); peers[i].fd = Fd(); break;
        case ReadState::Failed:
          log::warn(kLogTarget, "Second instance: no complete hand-off from process {}", peers[i].cred.pid);
          peers[i].fd = Fd();
          break;
      }
    }
    const auto after = std::chrono::steady_clock::now();
    for (auto& peer : peers) {
      if (peer.fd.valid() && after >= peer.deadline) {
        log::warn(kLogTarget, "Second instance: no complete hand-off from process {}", peer.cred.pid);
        peer.fd = Fd();
      }
    }
    std::erase_if(peers, [](const PeerReader& p) { return !p.fd.valid(); });

    while (accepting && (fds[1].revents & POLLIN) != 0 && peers.size() < kMaxPeers) {
      Fd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!peer.valid()) break;  // EAGAIN: the backlog is empty
      auto cred = peer_of(peer.get());
      if (!cred) {
        log::warn(kLogTarget, "Second instance: could not read the peer's credentials ({})", cred.error().text());
        continue;
      }
      if (!is_same_user_peer(*cred, own)) {
        log::warn(kLogTarget, "Second instance: refusing a connection from another user (uid {})", cred->uid);
        continue;
      }
      peers.push_back({std::move(peer), *cred, {}, std::chrono::steady_clock::now() + kPeerReadLimit});
    }
  }
}

struct PrimaryInstance::State {
  Fd lock;
  Fd listener;
  Fd wake;  // eventfd that stops the listener thread
  fs::path socket_path;
  std::thread thread;
  bool listening_stopped = false;
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

PrimaryInstance::~PrimaryInstance() {
  stop_listening();
  state_->lock = Fd();
}

void PrimaryInstance::stop_listening() {
  if (state_->listening_stopped) return;
  state_->listening_stopped = true;
  if (state_->thread.joinable()) {
    std::uint64_t one = 1;
    while (::write(state_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    state_->thread.join();
  }
  // Only the lock holder ever removes or replaces the socket file, and we still hold the lock here.
  ::unlink(state_->socket_path.c_str());
  state_->listener = Fd();
}

const fs::path& PrimaryInstance::socket_path() const { return state_->socket_path; }

Status PrimaryInstance::listen(Executor& loop, Callback on_handoff) {
  if (state_->thread.joinable() || state_->listening_stopped) return fail("The single-instance listener already runs");
  state_->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->wake.valid()) return fail(last_os_error());
  State* s = state_.get();
  s->thread = std::thread([s, &loop, cb = std::move(on_handoff)] {
    set_thread_name("zn-instance");
    try {
      serve_handoff_peers(s->listener.get(), s->wake.get(), [&loop, &cb](Handoff h) {
        loop.post([cb, h = std::move(h)]() mutable { cb(std::move(h)); });
      });
    } catch (const std::exception& e) {
      log::error(kLogTarget, "Second instance: the listener failed: {}", e.what());
    } catch (...) {
      log::error(kLogTarget, "Second instance: the listener failed");
    }
  });
  return ok();
}

namespace {

Result<std::unique_ptr<PrimaryInstance>> become_primary(Fd lock, const fs::path& socket_path) {
  ZN_TRY_ASSIGN(auto addr, socket_address(socket_path));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) return fail(last_os_error());
  // A socket file left by an instance that crashed: we hold the lock, so it is nobody's now.
  ::unlink(socket_path.c_str());
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock.get(), 64) != 0) {
    return fail(fmt::format("Could not listen on {}: {}", socket_path.string(), os_error_text(errno)), ErrorKind::Io);
  }
  auto state = std::make_unique<PrimaryInstance::State>();
  state->lock = std::move(lock);
  state->listener = std::move(sock);
  state->socket_path = socket_path;
  return std::make_unique<PrimaryInstance>(std::move(state));
}

enum class HandoffAttempt { Delivered, NoListener };

Result<HandoffAttempt> try_handoff(const fs::path& socket_path, const std::string& message,
                                   std::chrono::milliseconds ack_limit) {
  ZN_TRY_ASSIGN(auto addr, socket_address(socket_path));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return fail(last_os_error());
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return HandoffAttempt::NoListener;
    return fail(fmt::format("Could not reach the running instance: {}", os_error_text(errno)), ErrorKind::Io);
  }
  ZN_TRY_ASSIGN(auto cred, peer_of(sock.get()));
  if (!is_same_user_peer(cred, ::getuid())) {
    return fail(fmt::format("The single-instance socket belongs to another user (uid {})", cred.uid), ErrorKind::Io);
  }
  if (!write_all(sock.get(), message) || ::shutdown(sock.get(), SHUT_WR) != 0) {
    return fail("The running instance closed the connection", ErrorKind::Io);
  }
  char ack = 0;
  if (!wait_readable(sock.get(), ack_limit) || ::recv(sock.get(), &ack, 1, 0) != 1 || ack != kAck) {
    return fail("The running instance did not take the command line", ErrorKind::Timeout);
  }
  return HandoffAttempt::Delivered;
}

// One place the claim can live in: a folder with the lock file and the socket.
struct Place {
  fs::path dir;
  bool fallback = false;
  [[nodiscard]] fs::path lock_path() const { return dir / "instance.lock"; }
  [[nodiscard]] fs::path socket_path() const { return dir / "instance.sock"; }
};

Result<Fd> open_lock(const Place& place) {
  Fd lock(::open(place.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) {
    return fail(fmt::format("Could not open {}: {}", place.lock_path().string(), os_error_text(errno)), ErrorKind::Io);
  }
  return lock;
}

// Whether another process holds the lock of `place`: only a folder of ours can hold an instance of ours.
// Nothing is created and no lock is taken (closing a descriptor of a file drops the locks this process
// holds on it, and we hold none on this one).
bool held_by_another(const Place& place) {
  struct stat st {};
  if (::lstat(place.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  Fd lock(::open(place.lock_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!lock.valid()) return false;
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  return ::fcntl(lock.get(), F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
}

// The claim of one start, over the preferred place and the fallback.
class Claim {
 public:
  Claim(const Handoff& self, const SingleInstanceOptions& options)
      : self_(self), options_(options), clock_(options.clock ? *options.clock : SystemClock::instance()) {
    if (options.dir.empty() && options.fallback_dir.empty()) {
      const auto folders = single_instance_folders();
      places_.push_back({folders.preferred, false});
      if (!folders.fallback.empty() && folders.fallback != folders.preferred)
        places_.push_back({folders.fallback, true});
    } else {
      places_.push_back({options.dir, false});
      if (!options.fallback_dir.empty()) places_.push_back({options.fallback_dir, true});
    }
  }

  Result<InstanceClaim> run();

 private:
  Result<Place> choose() const;
  [[nodiscard]] const Place* other_than(const Place& place) const;
  Result<HandoffAttempt> hand_over(const Place& holder);

  const Handoff& self_;
  const SingleInstanceOptions& options_;
  Clock& clock_;
  std::vector<Place> places_;
  std::optional<std::string> message_;
  std::optional<std::chrono::steady_clock::time_point> handover_deadline_;
};

// The first place whose folder is (or can be made) private; the fallback's parents are made first.
Result<Place> Claim::choose() const {
  std::vector<std::string> refused;
  for (const auto& place : places_) {
    if (place.fallback) {
      std::error_code ec;
      fs::create_directories(place.dir.parent_path(), ec);
    }
    auto ready = ensure_private_folder(place.dir, ::getuid(), WiderAccess::Narrow);
    if (ready) {
      if (!refused.empty()) log::warn(kLogTarget, "Single instance: using {} instead", place.dir.string());
      return place;
    }
    log::warn(kLogTarget, "Single instance: {} cannot be used ({})", place.dir.string(), ready.error().text());
    refused.push_back(ready.error().text());
  }
  std::string why;
  for (const auto& text : refused) why += (why.empty() ? "" : "; ") + text;
  return fail(fmt::format("No private folder for the single-instance lock: {}", why), ErrorKind::Unavailable);
}

const Place* Claim::other_than(const Place& place) const {
  for (const auto& p : places_)
    if (p.fallback != place.fallback) return &p;
  return nullptr;
}

Result<HandoffAttempt> Claim::hand_over(const Place& holder) {
  if (!message_) {
    ZN_TRY_ASSIGN(auto message, encode_handoff(self_));
    message_ = std::move(message);
  }
  if (!handover_deadline_) handover_deadline_ = clock_.now() + options_.handoff_timeout;
  return try_handoff(holder.socket_path(), *message_, options_.handoff_timeout);
}

Result<InstanceClaim> Claim::run() {
  ZN_TRY_ASSIGN(Place place, choose());
  const auto relaunch_deadline = clock_.now() + options_.relaunch_wait;
  bool waiting = false;
  bool retrying = false;
  for (;;) {
    ZN_TRY_ASSIGN(Fd lock, open_lock(place));
    ZN_TRY_ASSIGN(auto state, try_lock(lock.get()));
    const Place* holder = state == LockState::Held ? &place : nullptr;
    if (const Place* other = other_than(place); holder == nullptr && other != nullptr && held_by_another(*other)) {
      // An instance holds the other place: started while this one could not be trusted, or deciding
      // right now. This lock is let go again; the preferred place wins a tie.
      lock = Fd();
      if (place.fallback) {
        place = *other;
        continue;
      }
      holder = other;
    }
    if (holder == nullptr) {
      ZN_TRY_ASSIGN(auto primary, become_primary(std::move(lock), place.socket_path()));
      return InstanceClaim{InstanceRole::Primary, std::move(primary)};
    }
    if (options_.relaunched && clock_.now() < relaunch_deadline) {
      if (!waiting) log::info(kLogTarget, "Relaunched: waiting for the previous instance to exit");
      waiting = true;
      clock_.sleep_for(options_.poll_interval);
      continue;
    }
    if (waiting) {
      log::warn(kLogTarget, "The previous instance still runs after {} ms; handing over to it",
                options_.relaunch_wait.count());
      waiting = false;
    }
    // Nobody listened the last time: the holder is starting (it binds right after locking), deciding, or
    // has just exited; the locks were looked at again before this next attempt.
    if (retrying) {
      if (clock_.now() >= *handover_deadline_) return fail("The running instance does not answer", ErrorKind::Timeout);
      clock_.sleep_for(options_.poll_interval);
    }
    ZN_TRY_ASSIGN(auto attempt, hand_over(*holder));
    if (attempt == HandoffAttempt::Delivered) return InstanceClaim{InstanceRole::HandedOver, nullptr};
    retrying = true;
  }
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const Handoff& self, const SingleInstanceOptions& options) {
  return Claim(self, options).run();
}

}  // namespace zandrel::shell
