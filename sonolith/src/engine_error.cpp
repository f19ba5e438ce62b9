/*
 * Builds engine errors from errno values and renders errors as the text shown to callers.
 */
#include "sonolith/engine_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace sonolith {

EngineError EngineError::from_errno(int errno_value) {
  IoErrorKind kind = IoErrorKind::Other;
  // Codes outside these two groups keep the kind Other, but their number still appears in the
  // text.
  if (errno_value == ENOENT || errno_value == ENOTDIR) kind = IoErrorKind::NotFound;
  if (errno_value == EACCES || errno_value == EPERM) kind = IoErrorKind::PermissionDenied;
  char buffer[256] = {};
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(errno_value, buffer, sizeof buffer);
  // On Linux ENOENT gives "No such file or directory (os error 2)".
  return io(kind, fmt::format("{} (os error {})", text, errno_value));
}

std::string EngineError::display() const {
  switch (kind_) {
    case Kind::ModelNotFound: return fmt::format("model not found: {}", message_);
    case Kind::Inference: return fmt::format("inference error: {}", message_);
    case Kind::Audio: return fmt::format("audio error: {}", message_);
    case Kind::Config: return fmt::format("config error: {}", message_);
    case Kind::Io:
    case Kind::Other: return message_;
  }
  // Reached only if kind_ holds no listed enumerator; the switch returns for the rest.
  return message_;
}

}  // namespace sonolith
