#pragma once
// Callbacks handed to C libraries (the sound server, the inference runtime's log, GLib, libcurl) must
// not let an exception unwind through the library's frames: that is undefined behaviour and usually an
// abort. Each such callback is `noexcept` and runs its body through `run_guarded_c_callback`, which
// catches everything, hands the callback's name and the reason to `report`, and returns `fallback`: the
// value that tells the library to stop the operation cleanly (a zero byte count, an error code), or
// nothing for bodies that return void (then the result says whether the body ran to its end).
//
// This header knows neither the core nor the engine: each passes its own `report` (the core's
// base/c_callback.hpp logs through the core's log).

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zandrel {

using CCallbackReport = void (*)(std::string_view what, std::string_view reason) noexcept;

template <class F, class R>
R run_guarded_c_callback(CCallbackReport report, std::string_view what, F&& body, R fallback) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    report(what, e.what());
  } catch (...) {
    report(what, "unknown exception");
  }
  return fallback;
}

template <class F>
bool run_guarded_c_callback(CCallbackReport report, std::string_view what, F&& body) noexcept {
  static_assert(std::is_void_v<std::invoke_result_t<F>>, "pass the fallback value for a body that returns one");
  try {
    std::forward<F>(body)();
    return true;
  } catch (const std::exception& e) {
    report(what, e.what());
  } catch (...) {
    report(what, "unknown exception");
  }
  return false;
}

}  // namespace zandrel
