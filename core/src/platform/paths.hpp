#pragma once
// Where the application keeps its files. Every folder comes from the environment first, so tests (and
// users) can redirect all of them; nothing is cached, each call reads the environment again.
//
//   roaming_data_dir  $XDG_CONFIG_HOME, else $HOME/.config      settings and usage data
//   local_data_dir    $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share   models, hand-off
//   temp_dir          runtime_dir, else $TMPDIR, else /tmp       short-lived files (0600 in 0700 folders)
//   private_temp_dir  runtime_dir, else temp_dir/zandrel-<uid>   our own short-lived files, never loose
//   runtime_dir       $XDG_RUNTIME_DIR, or none                  the session's own folder
//   cache_dir         $XDG_CACHE_HOME, else $HOME/.cache         what can be made again
//   home_dir          $HOME, else the account's home folder from the user database
//
// Only absolute values count: an empty or relative variable is ignored, as the XDG rules say. The
// runtime folder counts only when it is what the XDG rules promise: a folder of this user's own that
// no one else may enter. Any other (another user's, or one open to others, where they could put or
// swap files) is not used, and the log says so once. The functions fail (kind Unavailable) only when
// no home folder can be found at all; they never create anything except private_temp_dir's folder
// and where a name says "ensure".

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform::paths {

// The folder name of the application under the data folders ("zandrel").
inline constexpr std::string_view kAppFolder = "zandrel";
// The application identifier, the folder of the credentials and of the webview data.
inline constexpr std::string_view kIdentifier = "com.orvakin.zandrel";

Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> roaming_data_dir();
Result<std::filesystem::path> local_data_dir();
Result<std::filesystem::path> temp_dir();
// The runtime folder when there is one to trust; else `zandrel-<uid>` in temp_dir, made when missing and
// taken only as a real folder (not a link) of this user's own, narrowed to 0700. Fails (kind Io) when
// that folder is someone else's or not a folder: files that others could reach are never made.
Result<std::filesystem::path> private_temp_dir();
std::optional<std::filesystem::path> runtime_dir();
Result<std::filesystem::path> cache_dir();

// roaming_data_dir()/zandrel: config.json, audio_mute_state.json and the usage data files.
Result<std::filesystem::path> app_config_dir();
// local_data_dir()/zandrel: the models folder, the hand-off file and its token.
Result<std::filesystem::path> app_local_dir();
// roaming_data_dir()/com.orvakin.zandrel: the credentials file.
Result<std::filesystem::path> identifier_data_dir();
// local_data_dir()/com.orvakin.zandrel: the webview's user-data folder.
Result<std::filesystem::path> identifier_local_dir();

// The full path of the running executable: the target of /proc/self/exe. Once the file the process
// started from has been replaced (a package upgrade renames the new binary over it) the kernel marks
// that target " (deleted)"; the path then names the replacement, which is what the next start runs, so
// it is returned without the mark. A file removed and not replaced fails (kind NotFound).
Result<std::string> current_executable();

// Creates `dir` (and missing parents) and makes `dir` itself 0700. An existing folder that belongs to
// another user fails: private files must not be placed where someone else can swap them.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace zandrel::platform::paths
