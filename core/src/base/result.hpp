#pragma once
// Result<T>: the value of an operation or the reason it failed. Operations return errors; they do not
// throw. Error carries the display text callers log or show, plus a kind so that "unavailable",
// "not found" and the like can be told apart without parsing text.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace zandrel {

enum class ErrorKind {
  Other,
  NotFound,     // a file, entry or device that does not exist
  Unavailable,  // a service that is absent here (no keyring, no sound server, no display)
  Io,           // a file-system or device error
  Parse,        // malformed input
  Timeout,
  Poisoned,     // a lock whose holder failed while holding it
  Cancelled,
  StorageFull,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;

  Error() = default;
  Error(std::string msg, ErrorKind k = ErrorKind::Other) : message(std::move(msg)), kind(k) {}  // NOLINT
  Error(const char* msg, ErrorKind k = ErrorKind::Other) : message(msg), kind(k) {}             // NOLINT

  [[nodiscard]] const std::string& text() const { return message; }
  [[nodiscard]] bool is(ErrorKind k) const { return kind == k; }
};

// Result<T> fails with an Error; an operation with errors of its own names their type, as in
// Result<void, AudioCaptureError>. The template is the shared one of common/result.hpp (with ZN_TRY
// and ZN_TRY_ASSIGN); this declaration only gives it Error as the default.
template <class T, class E = Error>
class Result;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
// A literal would otherwise match both overloads above (Error converts from text).
inline std::unexpected<Error> fail(const char* message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error{message, kind});
}

inline Status ok() { return {}; }

}  // namespace zandrel
