#pragma once
// Small helpers the wrappers share: the JSON texts of the plain answer kinds, answering a body's
// outcome, and ZN_ARG, which decodes one parameter or answers its failure and leaves the wrapper.

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/request.hpp"

namespace zandrel::commands {

inline std::string json_bool(bool b) { return b ? "true" : "false"; }
inline std::string json_text(std::string_view s) {
  std::string out;
  json::append_escaped(out, s);
  return out;
}
inline std::string json_opt_text(const std::optional<std::string>& s) { return s ? json_text(*s) : "null"; }
// Shortest form that reads back as the same f32; null when not finite.
inline std::string json_f32(float v) { return json::Writer().f32(v).str(); }

// null on success, the error text otherwise.
inline void answer_status(Request& request, const Status& status) {
  if (status)
    request.answer_ok("null");
  else
    request.answer_error(status.error().text());
}

// The value written by `write` (T -> std::string) on success, the error text otherwise.
template <class T, class W>
void answer_result(Request& request, const Result<T>& result, W&& write) {
  if (result)
    request.answer_ok(write(*result));
  else
    request.answer_error(result.error().text());
}

}  // namespace zandrel::commands

// Decodes one parameter; on failure answers it and returns from the wrapper.
#define ZN_ARG(request, decl, expr) ZN_ARG_IMPL(ZN_CONCAT(zn_arg_, __LINE__), request, decl, expr)
#define ZN_ARG_IMPL(tmp, request, decl, expr) \
  auto tmp = (expr);                          \
  if (!tmp) {                                 \
    (request).answer_error(tmp.error().text()); \
    return;                                   \
  }                                           \
  decl = std::move(*tmp)
