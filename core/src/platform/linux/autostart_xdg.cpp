/*
 * Turns launch at login on or off by writing or removing one autostart entry file, and reads that
 * file again for each question, so nothing is cached between calls. Enabling and refreshing both
 * build the entry's text for the current executable and end in `write_entry`, which replaces the
 * file in one step. Refreshing is the careful path: it rewrites an entry that already exists and
 * never creates one, so a user who turned the feature off keeps it off.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "base/os_error.hpp"
#include "platform/autostart.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace zandrel::platform {
namespace {
namespace fs = std::filesystem;

class XdgLaunchAtLogin final : public LaunchAtLogin {
 public:
  explicit XdgLaunchAtLogin(std::string executable) : executable_(std::move(executable)) {}

  Result<bool> is_enabled() override {
    ZN_TRY_ASSIGN(auto file, entry_path());
    auto text = read_file(file);
    if (!text) {
      // No entry file means launch at login is off, which is an answer rather than an error.
      if (text.error() == ENOENT) return false;
      return fail(fmt::format("Could not read {}: {}", file.string(), os_error_text(text.error())), ErrorKind::Io);
    }
    return autostart_entry_enabled(*text);
  }

  Status set_enabled(bool enabled) override { return enabled ? enable() : disable(); }

  Status bring_up_to_date() override {
    ZN_TRY_ASSIGN(auto file, entry_path());
    // Looked at through one descriptor that follows no link and never blocks: only a regular file of
    // our own is ours to rewrite.
    auto fd = open_fd(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
      // ENOENT means there is no entry to refresh; ELOOP is what O_NOFOLLOW gives for a symbolic
      // link. Both count as success and leave things as they are.
      if (fd.error() == ENOENT || fd.error() == ELOOP) return ok();
      return fail(fmt::format("Could not read {}: {}", file.string(), os_error_text(fd.error())), ErrorKind::Io);
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
      return fail(fmt::format("Could not read {}: {}", file.string(), os_error_text(errno)), ErrorKind::Io);
    // Checked on the open descriptor, so the file judged here is the very one read below, even if
    // the path is replaced meanwhile.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return ok();
    auto text = read_all(fd->get(), static_cast<std::size_t>(st.st_size));
    if (!text) return fail(fmt::format("Could not read {}: {}", file.string(), os_error_text(text.error())), ErrorKind::Io);
    ZN_TRY_ASSIGN(auto exe, executable());
    ZN_TRY_ASSIGN(auto updated, updated_autostart_entry(*text, exe));
    // An empty result means the entry needs no change, so the file is not touched.
    if (!updated) return ok();
    return write_entry(file, *updated);
  }

 private:
  Result<fs::path> entry_path() {
    ZN_TRY_ASSIGN(auto config, paths::roaming_data_dir());
    return autostart_file(config);
  }

  Result<std::string> executable() {
    // A path given at construction wins; an empty one means the running executable is looked up at
    // each call.
    if (!executable_.empty()) return executable_;
    return paths::current_executable();
  }

  Status enable() {
    ZN_TRY_ASSIGN(auto exe, executable());
    ZN_TRY_ASSIGN(auto text, autostart_entry(exe));
    ZN_TRY_ASSIGN(auto file, entry_path());
    return write_entry(file, text);
  }

  Status write_entry(const fs::path& file, std::string_view text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(fmt::format("Could not create {}: {}", file.parent_path().string(), os_error(ec).text()));

    // Written beside the entry and renamed over it, so a session starting meanwhile never reads half.
    fs::path tmp = file;
    // `+=` appends to the file name without a separator: process 4321 gets the suffix .tmp-4321.
    // Staying in the entry's own directory keeps the rename within one file system, where it is
    // atomic.
    tmp += fmt::format(".tmp-{}", ::getpid());
    auto fd = open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (!fd) return fail(fmt::format("Could not write {}: {}", tmp.string(), os_error_text(fd.error())), ErrorKind::Io);
    auto written = write_all(fd->get(), text);
    // Flushed before the rename, so a crash soon after cannot leave the entry's name on a file
    // whose data never reached the disk.
    int sync_rc = written ? ::fsync(fd->get()) : 0;
    auto closed = fd->close();
    if (!written || sync_rc != 0 || !closed) {
      int code = !written ? written.error() : (sync_rc != 0 ? errno : closed.error());
      ::unlink(tmp.c_str());
      return fail(fmt::format("Could not write {}: {}", tmp.string(), os_error_text(code)), ErrorKind::Io);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
      // Saved first, because the unlink may overwrite errno.
      int code = errno;
      ::unlink(tmp.c_str());
      return fail(fmt::format("Could not write {}: {}", file.string(), os_error_text(code)), ErrorKind::Io);
    }
    return ok();
  }

  Status disable() {
    ZN_TRY_ASSIGN(auto file, entry_path());
    // An entry that is already gone counts as disabled. If the entry is a symbolic link, the link
    // is removed and not its target.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return fail(fmt::format("Could not remove {}: {}", file.string(), os_error_text(errno)), ErrorKind::Io);
    }
    return ok();
  }

  std::string executable_;
};

}  // namespace

std::unique_ptr<LaunchAtLogin> create_xdg_launch_at_login(std::string executable) {
  return std::make_unique<XdgLaunchAtLogin>(std::move(executable));
}

}  // namespace zandrel::platform
