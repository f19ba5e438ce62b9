#pragma once
// The core's guard for callbacks handed to C libraries (see common/c_callback.hpp): what a callback
// body throws is caught, logged at error level under the target "zandrel::c_callback" with the
// callback's name, and `fallback` (the value that stops the library's operation cleanly) is returned.
//
//   static void read_cb(pa_stream* s, size_t n, void* ud) noexcept {
//     guard_c_callback("pulse stream read", [&] { static_cast<Stream*>(ud)->on_read(s); });
//   }

#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "common/c_callback.hpp"

namespace zandrel {

namespace c_callback_detail {
inline void report(std::string_view what, std::string_view reason) noexcept {
  try {
    log::error("zandrel::c_callback", "{} callback failed: {}", what, reason);
  } catch (...) {
  }
}
}  // namespace c_callback_detail

// Runs `body`; on an exception logs it and returns `fallback`.
template <class F, class R>
R guard_c_callback(std::string_view what, F&& body, R fallback) noexcept {
  return run_guarded_c_callback(&c_callback_detail::report, what, std::forward<F>(body), std::move(fallback));
}

// The same for bodies that return nothing: true when the body ran to its end.
template <class F>
bool guard_c_callback(std::string_view what, F&& body) noexcept {
  return run_guarded_c_callback(&c_callback_detail::report, what, std::forward<F>(body));
}

}  // namespace zandrel
