#include "shell/tray_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/os_error.hpp"

namespace zandrel::shell {

namespace {

// Removes the regular files directly in the open folder `dir`; false when something else is in it.
bool remove_files_in(int dir) {
  const int listing = ::dup(dir);
  if (listing < 0) return false;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return false;
  }
  bool only_files = true;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || ::unlinkat(dir, entry->d_name, 0) != 0) only_files = false;
  }
  ::closedir(entries);
  return only_files;
}

// Whether the folder `name` under the open `parent` is ours and no live process holds its lock; when
// it is, removes it (holding its lock while doing so).
bool remove_if_stale(int parent, const char* name) {
  const int dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat st {};
  if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(dir);
    return false;
  }
  const std::string lock_name(kTrayFolderLock);
  const int lock = ::openat(dir, lock_name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0 && errno != ENOENT) {
    ::close(dir);
    return false;
  }
  if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {  // its owner lives
    ::close(lock);
    ::close(dir);
    return false;
  }
  const bool emptied = remove_files_in(dir);
  const bool removed = emptied && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
  if (lock >= 0) ::close(lock);
  ::close(dir);
  return removed;
}

}  // namespace

Result<TrayImageFolder> TrayImageFolder::create(const std::filesystem::path& parent) {
  std::string folder = (parent / (std::string(kTrayFolderPrefix) + "XXXXXX")).string();
  if (::mkdtemp(folder.data()) == nullptr)
    return fail(fmt::format("cannot make a folder in {}: {}", parent.string(), os_error_text(errno)), ErrorKind::Io);
  const std::string lock_path = folder + "/" + std::string(kTrayFolderLock);
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (lock >= 0) ::close(lock);
    ::unlink(lock_path.c_str());
    ::rmdir(folder.c_str());
    return fail(fmt::format("cannot lock {}: {}", lock_path, os_error_text(error)), ErrorKind::Io);
  }
  return TrayImageFolder(std::filesystem::path(folder), lock);
}

TrayImageFolder::TrayImageFolder(TrayImageFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {
  other.path_.clear();
}

TrayImageFolder& TrayImageFolder::operator=(TrayImageFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

TrayImageFolder::~TrayImageFolder() { remove(); }

void TrayImageFolder::remove() {
  if (lock_fd_ < 0) return;
  // The files first, the lock among them, while it is still held; then the folder.
  const int dir = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    (void)remove_files_in(dir);
    ::close(dir);
  }
  ::rmdir(path_.c_str());
  ::close(lock_fd_);
  lock_fd_ = -1;
}

int remove_stale_tray_folders(const std::filesystem::path& parent) {
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const int listing = ::dup(dir);
  DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    ::close(dir);
    return 0;
  }
  // Names first: removing while reading the folder may skip entries.
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(entries)) {
    if (std::string_view(entry->d_name).starts_with(kTrayFolderPrefix)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  int removed = 0;
  for (const auto& name : candidates) {
    if (remove_if_stale(dir, name.c_str())) ++removed;
  }
  ::close(dir);
  return removed;
}

}  // namespace zandrel::shell
