/*
 * Holds the running instance's side of the single-instance protocol, with the message format both
 * sides share. become_primary takes a lock already held, binds the socket and wraps both in a
 * PrimaryInstance; listen then starts a thread that polls the socket, collects each peer's bytes
 * until it closes its writing side, decodes them, acknowledges and posts the result to the
 * executor. An eventfd stops that thread. The lock is held from before the socket file is touched
 * until after it is removed, and the teardown order depends on this.
 */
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
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "shell/instance_socket.hpp"

namespace zandrel::shell {
namespace fs = std::filesystem;
using instance::Fd;
using instance::kAck;
using instance::kLogTarget;
using instance::peer_of;
using instance::write_all;

namespace {

constexpr std::string_view kMagic = "zandrel-handoff/1\n";
// A second start writes its whole message as soon as it is connected: a peer that has not within this
// time is dropped. Peers are served side by side, so a silent one never holds up the others.
constexpr std::chrono::milliseconds kPeerReadLimit{1'000};
// Together with the limit on message size this bounds the memory that unfinished messages can
// take.
constexpr std::size_t kMaxPeers = 32;

}  // namespace

namespace instance {

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The terminating NUL has to fit too: with Linux's 108-byte sun_path, a path of 107 bytes is
  // accepted and one of 108 is refused rather than cut short.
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

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an ordinary error; without it SIGPIPE could end the
    // process. A partial send goes round again with the rest. On a non-blocking socket a full
    // buffer also counts as failure.
    auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace instance

// Layout: the magic line, then the folder and each argument, each closed by a NUL. Folder "/tmp"
// with arguments "zandrel" and "x" takes 18 + 5 + 8 + 2 = 33 bytes. The NUL is the only separator,
// so a field containing one would be split in two by the decoder and is refused here.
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
  // This check also guards the loop below: with a NUL at the very end, find succeeds on each round
  // and `end + 1` stays within the remaining bytes.
  if (bytes.empty() || bytes.back() != '\0') return fail("Truncated hand-off message", ErrorKind::Parse);
  std::vector<std::string> fields;
  while (!bytes.empty()) {
    auto end = bytes.find('\0');
    fields.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    // The extra one is the working folder, which comes before the arguments. Checking inside the
    // loop stops a message of many empty fields early.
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
  // An existing entry is no error yet: whether it is a folder, whose it is and how open it is are
  // checked below, for new and old folders alike.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("Could not create {}: {}", dir.string(), os_error_text(errno)), ErrorKind::Io);
  }
  // Looked at and narrowed through one descriptor, so what is checked is what is changed.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // O_NOFOLLOW and O_DIRECTORY make the open fail with one of these when the last path component
    // is a link or a plain file.
    if (errno == ELOOP || errno == ENOTDIR) return fail(fmt::format("Not a folder: {}", dir.string()), ErrorKind::Io);
    return fail(fmt::format("{}: {}", dir.string(), os_error_text(errno)), ErrorKind::Io);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return fail(fmt::format("{}: {}", dir.string(), os_error_text(errno)), ErrorKind::Io);
  }
  if (st.st_uid != owner) return fail(fmt::format("Folder {} belongs to another user", dir.string()), ErrorKind::Io);
  // The mask picks the group and other bits: 0750 leaves 050 and counts as open, 0700 leaves 0.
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
  // Set once on accept and not extended by arriving bytes, so a peer that trickles its message is
  // dropped as well.
  std::chrono::steady_clock::time_point deadline;
};

enum class ReadState { Open, Complete, Failed };

// Reads what a peer has sent so far without waiting; Complete once it has closed its writing side.
ReadState read_available(PeerReader& peer) {
  char buf[4096];
  for (;;) {
    auto n = ::recv(peer.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Nothing more to read for now keeps the peer open; poll reports it again when more arrives.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::Open : ReadState::Failed;
    if (n == 0) return ReadState::Complete;
    peer.bytes.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk, so the buffer passes the limit by at most one read of 4096 bytes.
    if (peer.bytes.size() > kMaxHandoffBytes) return ReadState::Failed;
  }
}

}  // namespace

void serve_handoff_peers(int listener, int wake, const std::function<void(Handoff)>& deliver) {
  const uid_t own = ::getuid();
  std::vector<PeerReader> peers;
  // Handles a message whose sender has closed its writing side. The acknowledgement goes out
  // before delivery, and a failed write cancels the delivery, so a command is not acted on after
  // its sender has gone.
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
    // Let go before `deliver` runs, so the peer's connection does not stay open for as long as the
    // callback takes.
    peer.fd = Fd();
    deliver(std::move(*handoff));
  };
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    for (const auto& peer : peers) {
      // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and poll would spin
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
      // An overdue peer gives 0, an immediate return. A negative value must not get through,
      // because poll would take it as waiting without limit, which is meant only for when there
      // are no peers.
      const int wait = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
      timeout = timeout < 0 ? wait : std::min(timeout, wait);
    }
    std::vector<pollfd> fds;
    fds.push_back({wake, POLLIN, 0});
    // While every slot is taken, new connections wait in the backlog until a slot frees.
    const bool accepting = peers.size() < kMaxPeers;
    // poll skips a negative descriptor, yet the entry keeps its place. The slots stay fixed that
    // way: 0 is `wake`, 1 the listener and i + 2 belongs to peers[i].
    fds.push_back({accepting ? listener : -1, POLLIN, 0});
    for (const auto& peer : peers) fds.push_back({peer.fd.get(), POLLIN, 0});
    const int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno == EINTR) continue;
    // Stopping comes before any peer is served, so messages still incomplete at that moment are
    // abandoned without an acknowledgement.
    if (rc < 0 || (fds[0].revents & POLLIN) != 0) return;

    for (std::size_t i = 0; i < peers.size(); ++i) {
      // Any event counts, not just POLLIN: a hang-up or error is sorted out by the read itself.
      if (fds[i + 2].revents == 0) continue;
      switch (read_available(peers[i])) {
        case ReadState::Open: break;
        // Finished peers are only marked by an empty descriptor here. Erasing one inside the loop
        // would shift the rest and break the match between peers[i] and fds[i + 2].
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
    // Runs before accepting, so the slots freed in this round can be filled at once.
    std::erase_if(peers, [](const PeerReader& p) { return !p.fd.valid(); });

    // Peers are added only after the loop over `fds` is done, since they have no entry there until
    // the next round. The size is tested again each time because one wake-up may bring several
    // connections.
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
  // The order matters: removing the socket file is right only while the lock is held. With the
  // lock gone first, a new primary could bind its own socket and have that file deleted.
  stop_listening();
  state_->lock = Fd();
}

void PrimaryInstance::stop_listening() {
  if (state_->listening_stopped) return;
  // Makes a second call, such as the destructor's after an explicit stop, do nothing, and makes a
  // later `listen` fail.
  state_->listening_stopped = true;
  // Without an earlier `listen` there is no thread to stop, but the socket file made by
  // become_primary still has to go.
  if (state_->thread.joinable()) {
    std::uint64_t one = 1;
    while (::write(state_->wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The thread polls the listener's descriptor, so it must have ended before that descriptor is
    // let go below.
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
  // The thread borrows the state by plain pointer. That holds because the destructor joins the
  // thread before `state_` is destroyed.
  State* s = state_.get();
  s->thread = std::thread([s, &loop, cb = std::move(on_handoff)] {
    set_thread_name("zn-instance");
    // An exception leaving a thread's function would terminate the whole process; caught here, it
    // costs only the answering of second starts.
    try {
      serve_handoff_peers(s->listener.get(), s->wake.get(), [&loop, &cb](Handoff h) {
        // Each posted task carries its own copy of the callback, so one still queued when the
        // thread ends does not refer to the thread's captures.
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

// The caller must already hold `lock`, as the socket file is removed without asking whose it is.
// The address is built first, so a path that is too long fails before anything on disk is touched.
Result<std::unique_ptr<PrimaryInstance>> instance::become_primary(Fd lock, const fs::path& socket_path) {
  ZN_TRY_ASSIGN(auto addr, socket_address(socket_path));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) return fail(last_os_error());
  // A socket file left by an instance that crashed: we hold the lock, so it is nobody's now.
  ::unlink(socket_path.c_str());
  // bind refuses a path that already exists, hence the unlink above. From here on connections
  // queue in the backlog, so a second start can connect even before the listener thread runs.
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

}  // namespace zandrel::shell
