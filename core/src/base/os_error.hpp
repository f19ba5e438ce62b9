#pragma once
// Texts of operating-system errors, in the one form the whole program shows them: the system's
// message followed by " (os error N)", for example "No such file or directory (os error 2)".

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace zandrel {

inline std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may be a static string rather than `buf`.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

// The text with a kind: NotFound for ENOENT, StorageFull for ENOSPC and EDQUOT, Io otherwise.
inline Error os_error(int code) {
  ErrorKind kind = ErrorKind::Io;
  if (code == ENOENT) kind = ErrorKind::NotFound;
  if (code == ENOSPC || code == EDQUOT) kind = ErrorKind::StorageFull;
  return Error(os_error_text(code), kind);
}

inline Error os_error(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) return os_error(ec.value());
  return Error(ec.message(), ErrorKind::Io);
}

// The error of the last failed system call.
inline Error last_os_error() { return os_error(errno); }

}  // namespace zandrel
