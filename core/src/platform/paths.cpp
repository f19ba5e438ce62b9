/*
 * Turns environment variables and the user database into folder paths, each lookup falling through
 * to the next candidate when one is missing or relative. The config, data and cache folders end at
 * home_dir, so its failure becomes theirs; the temp folders end at a fixed /tmp instead.
 * runtime_dir inspects the folder on disk, and both temp functions ask it first. The one state
 * kept between calls is the last runtime folder refused, which limits the logging.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/os_error.hpp"

namespace zandrel::platform::paths {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "zandrel_desktop_lib::platform::paths";

// An environment folder counts only when set to an absolute path.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to suggest. The size is only a start: the loop below
  // doubles the buffer while getpwuid_r reports ERANGE. pw_dir points into this buffer, so the
  // path is copied out before returning.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* out = nullptr;
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == ERANGE) buf.resize(buf.size() * 2);
  if (!out || !out->pw_dir || !*out->pw_dir) return std::nullopt;
  fs::path p(out->pw_dir);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Takes a Result so that the folder functions can be nested in one expression; a failed base is
// passed on as it is.
Result<fs::path> join(Result<fs::path> base, std::string_view name) {
  ZN_TRY(base);
  return *base / name;
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto p = env_dir("HOME")) return *p;
  if (auto p = passwd_home()) return *p;
  return fail("No home folder: HOME is unset and the user database has none", ErrorKind::Unavailable);
}

Result<fs::path> roaming_data_dir() {
  if (auto p = env_dir("XDG_CONFIG_HOME")) return *p;
  return join(home_dir(), ".config");
}

Result<fs::path> local_data_dir() {
  if (auto p = env_dir("LOCALAPPDATA")) return *p;
  if (auto p = env_dir("XDG_DATA_HOME")) return *p;
  ZN_TRY_ASSIGN(auto home, home_dir());
  return home / ".local" / "share";
}

Result<fs::path> temp_dir() {
  if (auto p = runtime_dir()) return *p;
  if (auto p = env_dir("TMPDIR")) return *p;
  return fs::path("/tmp");
}

Result<fs::path> private_temp_dir() {
  if (auto p = runtime_dir()) return *p;
  fs::path shared = "/tmp";
  if (auto p = env_dir("TMPDIR")) shared = *p;
  const fs::path dir = shared / fmt::format("zandrel-{}", ::getuid());
  ZN_TRY(ensure_private_dir(dir));
  return dir;
}

std::optional<fs::path> runtime_dir() {
  auto dir = env_dir("XDG_RUNTIME_DIR");
  if (!dir) return std::nullopt;
  // stat follows a link, so the checks judge the folder it leads to. Any group or other bit
  // refuses it: 0750 & 077 is 050, while 0700 gives 0.
  struct stat st {};
  std::string why;
  if (::stat(dir->c_str(), &st) != 0) {
    why = os_error_text(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    why = "not a folder";
  } else if (st.st_uid != ::getuid()) {
    why = fmt::format("it belongs to user {}", st.st_uid);
  } else if ((st.st_mode & 077) != 0) {
    why = fmt::format("it is open to other users (mode {:o})", st.st_mode & 07777);
  } else {
    return dir;
  }
  // Asked for at every file the session keeps: said once for each folder refused.
  static std::mutex lock;
  static std::string last_refused;
  bool first = false;
  {
    // The lock covers only the comparison and the update; logging happens after it is released.
    // Only the latest folder is remembered, so a different one is reported again.
    std::lock_guard hold(lock);
    first = last_refused != dir->native();
    if (first) last_refused = dir->native();
  }
  if (first) log::warn(kLogTarget, "The runtime folder {} (XDG_RUNTIME_DIR) is not used: {}", dir->string(), why);
  return std::nullopt;
}

Result<fs::path> cache_dir() {
  if (auto p = env_dir("XDG_CACHE_HOME")) return *p;
  return join(home_dir(), ".cache");
}

Result<fs::path> app_config_dir() { return join(roaming_data_dir(), kAppFolder); }
Result<fs::path> app_local_dir() { return join(local_data_dir(), kAppFolder); }
Result<fs::path> identifier_data_dir() { return join(roaming_data_dir(), kIdentifier); }
Result<fs::path> identifier_local_dir() { return join(local_data_dir(), kIdentifier); }

Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec));
  struct stat st {};
  // lstat looks at `dir` itself, so a link fails the folder test below even when it leads to a
  // folder. chmod would follow a link, which is why it comes after both this test and the owner
  // check.
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(last_os_error());
  }
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("Not a folder: {}", dir.string()), ErrorKind::Io);
  if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("Folder {} belongs to another user", dir.string()), ErrorKind::Io);
  }
  // The mask includes the setuid, setgid and sticky bits, so 01700 is reset too; a folder already
  // at 0700 needs no chmod.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(last_os_error());
  }
  return ok();
}

namespace {

// The suffix the kernel gives the link's target once the file it started from is gone (a package
// upgrade renames the new binary over it).
constexpr std::string_view kDeletedSuffix = " (deleted)";

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<std::string> current_executable() {
  std::string buf(4096, '\0');
  auto n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return fail(last_os_error());
  // readlink cuts a long target short without an error, so a completely filled buffer counts as
  // too long; 4095 bytes is the longest path accepted.
  if (static_cast<std::size_t>(n) >= buf.size()) return fail("The executable's path is too long", ErrorKind::Io);
  buf.resize(static_cast<std::size_t>(n));
  if (!buf.ends_with(kDeletedSuffix)) return buf;

  // Either a path that really ends so (it names the running file itself), or the file was replaced or
  // removed while running. The installed path is what the next start runs: the replacement, when there
  // is one.
  struct stat running {};
  struct stat named {};
  if (::stat("/proc/self/exe", &running) == 0 && ::stat(buf.c_str(), &named) == 0 && same_file(running, named))
    return buf;
  // "/usr/bin/zandrel (deleted)" becomes "/usr/bin/zandrel", returned only if a regular file is
  // there now.
  std::string installed = buf.substr(0, buf.size() - kDeletedSuffix.size());
  if (::stat(installed.c_str(), &named) == 0 && S_ISREG(named.st_mode)) return installed;
  return fail(fmt::format("The running program's file {} was removed", installed), ErrorKind::NotFound);
}

}  // namespace zandrel::platform::paths
