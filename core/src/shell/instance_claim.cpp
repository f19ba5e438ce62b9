// Claiming the single instance (single_instance.hpp): choosing the folder, taking the lock, looking
// for an instance in the other folder, and handing a start over to the one that runs.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "shell/instance_socket.hpp"
#include "shell/single_instance.hpp"

namespace zandrel::shell {
namespace fs = std::filesystem;
namespace {

using instance::Fd;
using instance::kAck;
using instance::kLogTarget;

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

enum class HandoffAttempt { Delivered, NoListener };

Result<HandoffAttempt> try_handoff(const fs::path& socket_path, const std::string& message,
                                   std::chrono::milliseconds ack_limit) {
  ZN_TRY_ASSIGN(auto addr, instance::socket_address(socket_path));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return fail(last_os_error());
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return HandoffAttempt::NoListener;
    return fail(fmt::format("Could not reach the running instance: {}", os_error_text(errno)), ErrorKind::Io);
  }
  ZN_TRY_ASSIGN(auto cred, instance::peer_of(sock.get()));
  if (!is_same_user_peer(cred, ::getuid())) {
    return fail(fmt::format("The single-instance socket belongs to another user (uid {})", cred.uid), ErrorKind::Io);
  }
  if (!instance::write_all(sock.get(), message) || ::shutdown(sock.get(), SHUT_WR) != 0) {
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

// A regular file of this user's own: anything else in its place (a FIFO, whose open would wait for a
// writer; a device) is left alone. Opened without waiting, so what stands there is looked at first.
bool own_regular_file(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

Result<Fd> open_lock(const Place& place) {
  Fd lock(::open(place.lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!lock.valid()) {
    return fail(fmt::format("Could not open {}: {}", place.lock_path().string(), os_error_text(errno)), ErrorKind::Io);
  }
  if (!own_regular_file(lock.get())) {
    return fail(fmt::format("{} is not a file of this user's own", place.lock_path().string()), ErrorKind::Io);
  }
  return lock;
}

// Whether another process holds the lock of `place`: only a folder of ours can hold an instance of ours.
// Nothing is created and no lock is taken (closing a descriptor of a file drops the locks this process
// holds on it, and we hold none on this one).
bool held_by_another(const Place& place) {
  struct stat st {};
  if (::lstat(place.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  Fd lock(::open(place.lock_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!lock.valid() || !own_regular_file(lock.get())) return false;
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
      ZN_TRY_ASSIGN(auto primary, instance::become_primary(std::move(lock), place.socket_path()));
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
