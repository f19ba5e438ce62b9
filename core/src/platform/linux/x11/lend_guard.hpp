#pragma once
// A lent key (lent_key.hpp) given back on every path the process can take.
//
// The key is given back by `LentKey`'s destructor on the normal path. For the others, `LendGuard::arm`
// runs before the lend goes to the server:
// - it writes a record of the lend into the user's private temporary folder (paths.hpp
//   private_temp_dir: the runtime folder, else a 0700 folder of the user's in /tmp; one file per user
//   and display, 0600): the process and its start time, the key code, the key as it was and as it is
//   lent, and a digest of every other key;
// - it arms a fatal-signal hook (SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSYS) put in front of
//   whatever handles those signals: it writes a request that puts the key back, made beforehand, on a
//   connection of its own that nothing else uses (write(2) only, so it is safe in the handler), then
//   hands the signal on to the handler that was there.
// `disarm` undoes both once the key is back. A process that dies where no handler runs (SIGKILL, a
// power cut of the session) leaves the record behind: `repair_lent_key`, run when the key injector is
// made at start, puts the key back when the process that wrote the record no longer runs and the
// keyboard map is still exactly the one it left (the lent key and the digest of the others), and
// leaves a map changed since (another layout loaded) as it is. The record goes in either case; one
// that is not a regular file of ours (another owner, a link, a FIFO, which is opened without waiting)
// or cannot be read is never acted on, and left where it is.
//
// Use on the injector's connection, under its lock; one guard per injector.

#include "platform/linux/x11/x11_common.hpp"

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/linux/x11/lend_record.hpp"

namespace zandrel::platform::x11 {

KeyEntry read_key(XkbDescPtr xkb, KeyCode code);
// Sets the key in `xkb` (the client's copy only); false when the entry is not well formed
// (lend_record.hpp: its symbols would not fill the width and groups it claims, and the request would
// read past them) or the map cannot hold it.
bool write_key(XkbDescPtr xkb, KeyCode code, const KeyEntry& entry);
// Whether the server would take `entry` for a key of the map `xkb`: well formed, each of its groups of a
// type the map has, and its width that of its widest type.
bool fits_map(XkbDescPtr xkb, const KeyEntry& entry);
// Sends the key's symbols and types as `xkb` holds them to the server; false on a protocol error.
bool send_key(Display* display, XkbDescPtr xkb, KeyCode code);

// The record of the lend for `display` in the private temporary folder, named for the display however
// $DISPLAY spells it (lend_record.hpp); none when there is no folder.
std::optional<std::filesystem::path> lend_record_path(Display* display);

class LendGuard {
 public:
  // The guard of the lends on `display`. The crash hook's connection is opened at the first lend; a
  // guard that cannot open one still keeps the record.
  static std::unique_ptr<LendGuard> create(Display* display);
  ~LendGuard();
  LendGuard(const LendGuard&) = delete;
  LendGuard& operator=(const LendGuard&) = delete;

  // Before `lent` goes to the server in place of `saved` on `code` (`xkb` is the map as it is now).
  void arm(XkbDescPtr xkb, KeyCode code, const KeyEntry& saved, const KeyEntry& lent);
  enum class Key { Back, StillLent };
  // Once the lend is over: the hook goes, and the record too unless the key could not be put back.
  void disarm(Key key = Key::Back);

 private:
  explicit LendGuard(Display* display) : display_(display) {}
  bool open_crash_connection();

  Display* display_;
  Display* crash_connection_ = nullptr;  // owned; opened at the first lend
  bool tried_ = false;
  int xkb_opcode_ = 0;
  std::optional<std::filesystem::path> record_;  // written by the armed lend
  bool hooked_ = false;
};

// At start: puts back a key that a process which no longer runs left lent on this display.
void repair_lent_key(Display* display);

}  // namespace zandrel::platform::x11
