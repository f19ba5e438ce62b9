#pragma once
// Result<T>: the value of an operation or the reason it failed. Operations return errors; they do not
// throw. Error carries the display text callers log or show, plus a kind so that "unavailable",
// "not found" and the like can be told apart without parsing text.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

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

// std::expected is not [[nodiscard]] on g++ 12; this wrapper is, so a dropped result warns.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}        // NOLINT
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT
};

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

#define ZN_CONCAT_INNER(a, b) a##b
#define ZN_CONCAT(a, b) ZN_CONCAT_INNER(a, b)

// ZN_TRY(expr): evaluate a Result<void>-like expression, return its error from the enclosing function.
#define ZN_TRY(expr)                                                             \
  do {                                                                           \
    auto&& zn_try_result_ = (expr);                                              \
    if (!zn_try_result_) return ::zandrel::fail(std::move(zn_try_result_.error())); \
  } while (false)

// ZN_TRY_ASSIGN(decl, expr): `decl = *expr` on success, otherwise return the error.
//   ZN_TRY_ASSIGN(auto text, read_file(path));
#define ZN_TRY_ASSIGN(decl, expr) ZN_TRY_ASSIGN_IMPL(ZN_CONCAT(zn_try_tmp_, __LINE__), decl, expr)
#define ZN_TRY_ASSIGN_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                               \
  if (!tmp) return ::zandrel::fail(std::move(tmp.error()));        \
  decl = std::move(*tmp)
