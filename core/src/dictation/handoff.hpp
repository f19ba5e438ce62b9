#pragma once
// The hand-off file for the sibling application `Pellum`: text meant for it is written into a small
// JSON file it reads, `{"nonce":…,"text":…,"timestamp":…}` (compact, keys in that order, timestamp
// RFC 3339 UTC with "+00:00"), carrying a shared token both applications know. Blocking; run on the
// blocking pool. Log target `zandrel_desktop_lib::injection::ipc`, info level; the token is never logged.
//
// Locations (`handoff_locations`):
//   LOCALAPPDATA set      $LOCALAPPDATA/Orvakin/ZandrelPellum/inject.json and …/token
//   LOCALAPPDATA not set  $XDG_RUNTIME_DIR/zandrel-inject.json (without XDG_RUNTIME_DIR: a private
//                         zandrel-<uid> folder under $TMPDIR or /tmp), and the token in the user's
//                         settings folder, $XDG_CONFIG_HOME/orvakin/zandrel-inject-token (no settings
//                         folder: the runtime folder above, orvakin/zandrel-inject-token)
// The dictated text and the token are private: the folders we create are 0700, the files 0600, and a
// token file that belongs to another user or can be written by group or others is refused (a planted
// token would let someone else read or forge hand-offs).
//
// The token: `ZANDREL_INJECT_TOKEN` when usable, else the token file's content when usable, else a new
// token (two random UUIDs, 64 lower-case hex digits) created exclusively in the token file; an existing
// token file is never rewritten. The file is written under a fresh temporary name beside it and renamed
// into place (with up to 3 delete-and-rename attempts 25 ms apart when the rename fails).

#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace zandrel::dictation {

struct HandoffLocations {
  std::filesystem::path handoff_file;
  std::filesystem::path token_file;
};

// Reads the environment each time; fails only when no folder at all can be named.
Result<HandoffLocations> handoff_locations();

// The trimmed candidate when it is at least 16 bytes long.
std::optional<std::string> usable_token(const std::optional<std::string>& candidate);

struct HandoffOptions {
  std::chrono::milliseconds retry{25};
  int finalize_attempts = 3;
  // Replaces the final rename (tests that model a reader holding the file); nullopt: std::rename.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// Writes the hand-off message with `text` and gives the hand-off file's path, or the error text.
Result<std::filesystem::path> write_handoff_file(std::string_view text, const HandoffLocations& where, Clock& clock,
                                                 const HandoffOptions& options = {});
// The same at the locations of the environment.
Result<std::filesystem::path> write_handoff_file(std::string_view text, Clock& clock);

// The message's JSON text.
std::string handoff_message(std::string_view token, std::string_view text, std::chrono::system_clock::time_point at);

}  // namespace zandrel::dictation
