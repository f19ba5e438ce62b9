#pragma once
// The record of a lent key (lend_guard.hpp) as text, and where it lives.
//
// A record is a file of the user's own account, yet it is read at every start by a process that acts on
// it with the X server: whatever it holds (damaged, cut short, forged) must never make the process read
// or send more than it says. `parse_record` takes a record only when every field is within XKB's bounds
// and each key's symbol count is its width times its groups, the shape the server and Xlib both assume;
// anything else is no record. Which keyboard map the key belongs in is checked against the server at
// repair time (lend_guard.cpp), not here.
//
// A record belongs to a display, whichever way $DISPLAY spells it: ":1", ":1.0", "unix:1" and "unix:1.0"
// are one server, so they share one record.

#include "platform/linux/x11/x11_common.hpp"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::platform::x11 {

// One key of the keyboard map as XKB holds it: its types per group, groups, width and symbols.
struct KeyEntry {
  unsigned char group_info = 0;
  unsigned char width = 0;
  int types[XkbNumKbdGroups] = {};
  std::vector<KeySym> syms;
  friend bool operator==(const KeyEntry&, const KeyEntry&) = default;
};

// Whether the entry's shape adds up: at most XkbNumKbdGroups groups, a width of at most XkbMaxShiftLevel
// levels, type indices below XkbMaxKeyTypes, and exactly width × groups symbols.
bool well_formed(const KeyEntry& entry);

struct LendRecord {
  long pid = 0;
  std::uint64_t start = 0;  // the process's start time in clock ticks since boot
  KeyCode code = 0;
  KeyEntry saved;  // the key as it was before the lend
  KeyEntry lent;   // the key as the lend set it
  std::uint64_t others = 0;  // digest of every other key of the map the lend was made on
  friend bool operator==(const LendRecord&, const LendRecord&) = default;
};

std::string format_record(const LendRecord& record);
// The record in `text`; none unless every line is there in order, every value in range and both keys
// well formed.
std::optional<LendRecord> parse_record(std::string_view text);

// The display's name with the spellings of one server made one: no screen number, no "unix" host, no
// leading zeros in the display number. A name that is not of the form [host]:number[.screen] is kept.
std::string canonical_display_name(std::string_view name);

// The record's file name for `uid` on the display named `display_name` (as $DISPLAY spells it).
std::string record_file_name(uid_t uid, std::string_view display_name);

}  // namespace zandrel::platform::x11
