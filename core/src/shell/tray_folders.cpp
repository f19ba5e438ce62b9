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

// Whether `name` is one of the files a tray folder of ours holds: the lock, the image, or the image as
// it is being written (GLib's temporary file beside it, "<image>.XXXXXX").
bool own_file_name(std::string_view name) {
  const std::string image = std::string(kTrayImageName) + ".png";
  return name == kTrayFolderLock || name == image || (name.starts_with(image + ".") && name.size() > image.size() + 1);
}

// Removes the files directly in the open folder `dir` when every entry in it is one of ours: a regular
// file of this user's with one of our names. Decided before anything goes: a folder holding anything
// else (another name, a folder, a link, a FIFO, someone else's file) is left whole, and false returned.
bool remove_own_files(int dir) {
  const int listing = ::dup(dir);
  if (listing < 0) return false;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return false;
  }
  std::vector<std::string> names;
  bool only_ours = true;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (!own_file_name(name) || ::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      only_ours = false;
      break;
    }
    names.emplace_back(name);
  }
  ::closedir(entries);
  if (!only_ours) return false;
  bool removed = true;
  for (const auto& name : names)
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) removed = false;
  return removed;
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
  // Without waiting: a FIFO in the lock's place would hold the start until someone wrote to it.
  const int lock = ::openat(dir, lock_name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (lock < 0 && errno != ENOENT) {
    ::close(dir);
    return false;
  }
  struct stat lock_st {};
  if (lock >= 0 && (::fstat(lock, &lock_st) != 0 || !S_ISREG(lock_st.st_mode))) {  // not a lock of ours
    ::close(lock);
    ::close(dir);
    return false;
  }
  if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {  // its owner lives
    ::close(lock);
    ::close(dir);
    return false;
  }
  const bool emptied = remove_own_files(dir);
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
    (void)remove_own_files(dir);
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
