#pragma once
// The file layer under every area: an owned descriptor and the few whole-file operations the areas
// share. Failures carry the system's error code so each caller keeps its own wording of it (most show
// `os_error_text(code)`). Descriptors are opened close-on-exec; interrupted calls are retried.
//
//   auto fd = platform::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
//   if (!fd) return fail(os_error(fd.error()));
//   if (auto w = platform::write_all(fd->get(), bytes); !w) return fail(os_error(w.error()));
//   if (auto c = fd->close(); !c) return fail(os_error(c.error()));  // the result of close counts

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace zandrel::platform {

// One open file descriptor, closed at destruction. `close` reports the error of close(2), which for
// a written file can be the first sign that the data did not reach the disk.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now (no-op when empty); errno on failure. The descriptor is gone either way.
  Result<void, int> close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; errno on failure.
Result<UniqueFd, int> open_fd(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Reads from `fd` to its end. `size_hint` (e.g. from fstat) saves reallocations. The stack buffer is
// wiped afterwards, since some of what passes through is secret.
Result<std::string, int> read_all(int fd, std::size_t size_hint = 0);
// Writes all of `data`.
Result<void, int> write_all(int fd, std::string_view data);

// The whole content of the file at `path`.
Result<std::string, int> read_file(const std::filesystem::path& path);
// Whether something exists at `path` (stat(2), links followed): only ENOENT is "no"; any other
// failure is returned, so that a file we cannot look at is never taken for an absent one.
Result<bool, int> file_exists(const std::filesystem::path& path);

}  // namespace zandrel::platform
