#pragma once
// Result<T, E>: the value of an operation or the error E that says why it failed. It is
// std::expected<T, E> marked [[nodiscard]] (std::expected is not, on g++ 12), so a dropped result
// warns whatever its error type. This header is shared by the core and the sonolith engine library
// and knows neither: the core's base/result.hpp gives E its default (zandrel::Error) and the error
// helpers, sonolith names Result<T, EngineError>.
//
// Errors travel up with ZN_TRY and ZN_TRY_ASSIGN, which return the failed result's error unchanged:
// the enclosing function's error type must be constructible from it.

#include <expected>
#include <utility>

namespace zandrel {

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result(const std::expected<T, E>& e) : std::expected<T, E>(e) {}        // NOLINT
  Result(std::expected<T, E>&& e) : std::expected<T, E>(std::move(e)) {}  // NOLINT
};

}  // namespace zandrel

#define ZN_CONCAT_INNER(a, b) a##b
#define ZN_CONCAT(a, b) ZN_CONCAT_INNER(a, b)

// ZN_TRY(expr): evaluate a Result<void>-like expression, return its error from the enclosing function.
#define ZN_TRY(expr)                                                                \
  do {                                                                              \
    auto&& zn_try_result_ = (expr);                                                 \
    if (!zn_try_result_) return ::std::unexpected(std::move(zn_try_result_.error())); \
  } while (false)

// ZN_TRY_ASSIGN(decl, expr): `decl = *expr` on success, otherwise return the error.
//   ZN_TRY_ASSIGN(auto text, read_file(path));
#define ZN_TRY_ASSIGN(decl, expr) ZN_TRY_ASSIGN_IMPL(ZN_CONCAT(zn_try_tmp_, __LINE__), decl, expr)
#define ZN_TRY_ASSIGN_IMPL(tmp, decl, expr)                      \
  auto tmp = (expr);                                             \
  if (!tmp) return ::std::unexpected(std::move(tmp.error()));    \
  decl = std::move(*tmp)
