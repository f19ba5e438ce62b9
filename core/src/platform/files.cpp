/*
 * Wraps the POSIX file calls so that a descriptor has one owner and failures come back as errno
 * values. open_fd hands its descriptor to a UniqueFd, which closes it on destruction, on
 * reassignment or on request. read_file joins open_fd and read_all, and its descriptor is closed
 * on every return path.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zandrel::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and leave the object empty.
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void, int> UniqueFd::close() {
  if (fd_ < 0) return {};
  // Never retried on EINTR: on Linux the descriptor is released whatever close reports.
  const int rc = ::close(release());
  // EINTR counts as success, since the descriptor is already gone.
  if (rc != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

Result<UniqueFd, int> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
  while (true) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

Result<std::string, int> read_all(int fd, std::size_t size_hint) {
  std::string out;
  if (size_hint > 0) out.reserve(size_hint);
  char buf[1 << 16];
  int err = 0;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      // Leaves the loop instead of returning, so the buffer is wiped on failure too.
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::explicit_bzero(buf, sizeof buf);
  // Bytes read before the error are discarded.
  if (err != 0) return std::unexpected(err);
  return out;
}

Result<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write may be partial: if 4 of 10 bytes go out, the next round sends the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string, int> read_file(const std::filesystem::path& path) {
  ZN_TRY_ASSIGN(auto fd, open_fd(path, O_RDONLY));
  return read_all(fd.get());
}

Result<bool, int> file_exists(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(errno);
}

}  // namespace zandrel::platform
