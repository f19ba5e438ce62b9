#pragma once
// One running instance per user. The first process to start holds a lock on a file in a private
// folder and listens on a Unix socket beside it; a later start hands its command line and working
// folder to that process over the socket and ends, so the running instance can act on it (show the
// dashboard, open a link; see deep_link.hpp).
//
// The folder is `$XDG_RUNTIME_DIR/zandrel`, or `/tmp/zandrel-<uid>` when no runtime folder is set or
// the one set is not the user's own and private (platform/paths.hpp). It is created 0700; an existing one must be a real folder (not a link) of this user, and one that is
// open to group or others is narrowed to 0700. Where that folder cannot be trusted (a link, a file,
// someone else's folder: in /tmp another user can make it first) it is never used: the claim moves to
// the fallback, `zandrel/instance` in the user's cache folder. A start that becomes the primary in one
// of the two first looks for an instance holding the other one (started while the first could not be
// trusted, or deciding right now) and hands over to it instead, so the two places never hold two
// instances; the preferred folder wins a tie. Peers are checked on both sides by the kernel's record
// of the connecting process (SO_PEERCRED): only the same user's processes are answered or handed
// anything.
//
// The lock, not the socket file, decides who runs: a crashed instance releases it with its last
// descriptor, and the socket file it leaves behind is replaced by the next holder. Because the lock is
// a record lock, a process forked from the holder (the relauncher) never holds it.
//
// Relaunch: a process started by the running instance to replace it (relaunch.hpp sets a marker in
// its environment; pass `relaunched` here) may find the old instance still exiting. It waits, at most
// `relaunch_wait`, for the lock to come free and becomes the primary then; only when the old process
// still holds it after that does it hand over like any second start.
//
// `claim_single_instance` blocks the calling thread (at most about `relaunch_wait` plus
// `handoff_timeout`); call it at start, before the windows exist. The primary's listener thread reads
// the hand-offs of several peers side by side, each within a short time of its own (a peer that
// connects and sends nothing holds up nobody), and posts the callback to the executor it is given (the
// event loop), so the callback runs there, one hand-off at a time. `stop_listening` stops and joins
// the thread and removes the socket file but keeps the lock: a closing instance answers no second
// start, yet none can become the primary until it has gone. The destructor releases the lock.
//
// A failed claim means the start cannot know that it is the only instance: the caller must not run
// as a primary then (the process entry reports the reason and ends; with kind Unavailable, when no
// private folder could be had at all, it says so to the user, since no instance runs to show anything).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/executor.hpp"
#include "base/result.hpp"

namespace zandrel::shell {

// What a second start hands over: its command line (program path first) and working folder.
struct Handoff {
  std::vector<std::string> argv;
  std::string cwd;
  bool operator==(const Handoff&) const = default;
};

// The bytes of a hand-off on the socket, and back. Arguments and the folder cannot hold a NUL byte
// (the system's command lines cannot either); encoding one fails, and so do malformed or oversized
// messages (over kMaxHandoffBytes or kMaxHandoffArguments).
inline constexpr std::size_t kMaxHandoffBytes = 1 << 20;
inline constexpr std::size_t kMaxHandoffArguments = 4096;
Result<std::string> encode_handoff(const Handoff& handoff);
Result<Handoff> decode_handoff(std::string_view bytes);

// The kernel's record of a socket's other end.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
// Only a process of the same user may hand anything over, or be handed anything.
bool is_same_user_peer(const PeerCredentials& peer, uid_t own_uid);

// Where the claim lives: `preferred` is `$XDG_RUNTIME_DIR/zandrel` when the runtime folder is one to
// trust (paths::runtime_dir), else `/tmp/zandrel-<uid>`; `fallback` is `zandrel/instance` in the user's cache folder
// (platform/paths.hpp), empty when there is none. Nothing is created.
struct InstanceFolders {
  std::filesystem::path preferred;
  std::filesystem::path fallback;
};
InstanceFolders single_instance_folders();

// Creates `dir` 0700 when missing (its parent must exist); an existing `dir` must be a folder, not a
// link, owned by `owner`. One that group or others have any access to is refused, or narrowed to 0700
// with `WiderAccess::Narrow` (for a folder that is ours alone by name, never one a caller merely
// names: that may be a shared folder such as /tmp).
enum class WiderAccess { Refuse, Narrow };
Status ensure_private_folder(const std::filesystem::path& dir, uid_t owner, WiderAccess wider = WiderAccess::Refuse);

struct SingleInstanceOptions {
  // Both empty: single_instance_folders(). Otherwise `dir` is the preferred folder and `fallback_dir`
  // the fallback (empty: none).
  std::filesystem::path dir;
  std::filesystem::path fallback_dir;
  bool relaunched = false;    // started by the running instance to replace it
  std::chrono::milliseconds relaunch_wait{10'000};
  std::chrono::milliseconds handoff_timeout{5'000};
  std::chrono::milliseconds poll_interval{50};
  Clock* clock = nullptr;     // null: the system clock
};

class PrimaryInstance {
 public:
  using Callback = std::function<void(Handoff)>;
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Starts answering second starts: each hand-off of a same-user peer is acknowledged and then runs
  // `on_handoff` on `loop`, which must outlive this object. Call once. A peer that sends nothing
  // usable within two seconds is dropped.
  Status listen(Executor& loop, Callback on_handoff);

  // Stops answering second starts and removes the socket file; the lock stays held until the
  // destructor. Idempotent; `listen` cannot be called after it.
  void stop_listening();

  [[nodiscard]] const std::filesystem::path& socket_path() const;

  struct State;
  explicit PrimaryInstance(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

enum class InstanceRole { Primary, HandedOver };

struct InstanceClaim {
  InstanceRole role = InstanceRole::HandedOver;
  std::unique_ptr<PrimaryInstance> primary;  // set for Primary
};

// The listener's loop over the listening socket `listener` (non-blocking): accepts same-user peers,
// reads each one's message within its own short time limit, acknowledges every well-formed hand-off
// and passes it to `deliver` (on this thread), drops the rest. Returns once `wake` becomes readable.
void serve_handoff_peers(int listener, int wake, const std::function<void(Handoff)>& deliver);

// Becomes the primary instance, or hands `self` to the running one (which has acknowledged it when
// this returns HandedOver). Fails with kind Unavailable when neither folder can be made private (the
// text says why for each), and otherwise when the lock file cannot be opened or is not a regular file of
// this user's own (it is opened without waiting, so a FIFO there cannot hold the start), or the running
// instance cannot be reached within `handoff_timeout`.
Result<InstanceClaim> claim_single_instance(const Handoff& self, const SingleInstanceOptions& options = {});

}  // namespace zandrel::shell
